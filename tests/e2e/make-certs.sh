#!/usr/bin/env bash
# make-certs.sh DIR [KIND]: a fresh test CA (DIR/ca.crt) and a server certificate it
# signed (DIR/server.crt, DIR/server.key). KIND:
#   good        (default) valid now, for 127.0.0.1 and localhost
#   wrong-host  valid now, but only for updates.kelvo.invalid and 10.255.0.1
#   expired     for 127.0.0.1 and localhost, but it expired in 2020
#   named-host  valid now, for updates.kelvo.test only: the server of the
#               build that reaches it by name (through a proxy)
# EC keys keep this quick enough to run once per test case.
set -euo pipefail
dir=$1 kind=${2:-good}
mkdir -p "$dir"
cd "$dir"
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
openssl req -x509 "${ec[@]}" -keyout ca.key -out ca.crt -days 7 -subj "/CN=Kelvo OS update test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req "${ec[@]}" -keyout server.key -out server.csr -subj "/CN=localhost" 2>/dev/null
san="subjectAltName=IP:127.0.0.1,DNS:localhost"
if [ "$kind" = wrong-host ]; then san="subjectAltName=IP:10.255.0.1,DNS:updates.kelvo.invalid"; fi
if [ "$kind" = named-host ]; then san="subjectAltName=DNS:updates.kelvo.test"; fi
printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
  "extendedKeyUsage=serverAuth" "$san" > server.ext
case "$kind" in
  good | wrong-host | named-host)
    openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 7 \
      -extfile server.ext -out server.crt 2>/dev/null
    ;;
  expired)
    # Only "openssl ca" takes a validity period in the past.
    : > index.txt
    echo 01 > serial
    printf '%s\n' "[ca]" "default_ca = test" "[test]" "database = index.txt" "new_certs_dir = ." \
      "serial = serial" "default_md = sha256" "policy = any" "[any]" "commonName = supplied" > ca.cnf
    openssl ca -batch -notext -config ca.cnf -cert ca.crt -keyfile ca.key -in server.csr -out server.crt \
      -startdate 20200101000000Z -enddate 20200201000000Z -extfile server.ext 2>/dev/null
    rm -f index.txt* serial* ca.cnf ./*.pem
    ;;
  *) echo "make-certs.sh: unknown kind $kind" >&2; exit 64 ;;
esac
rm -f server.csr server.ext ca.srl
