/*
 * Takes a URL apart into escaped pieces, appends an element to its path and writes it out again,
 * handing failures back as error values. Parsing cuts from the outside in, fragment, scheme, query
 * and then authority, checking the escapes in all of them but the query. A join brings the base
 * path to its written form, cleans it together with the element, normalizes the result once more
 * and formats it with the other parts unchanged. The helpers share no state; what ties them
 * together is order, since decoding and re-escaping rely on the "%" escapes having been checked
 * first.
 */
#include "platform/http/url_join.h"

#include <fmt/format.h>

#include "platform/name_rule.h"
#include "platform/text/go_quote.h"

namespace kelvo::platform {
namespace {

bool IsAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool IsHex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The caller must have tested `c` with IsHex: any other byte falls through to the last line and
// gives a meaningless number.
int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Whether a byte must be escaped in a path (as Go's shouldEscape, path mode):
// everything but letters, digits, "-_.~" and "$&+,/:;=@".
bool PathNeedsEscape(unsigned char c) {
  if (IsAlnum(c)) return false;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return false;
    default:
      return true;
  }
}

// A host may hold only these besides letters, digits and "%" escapes.
bool HostCharOk(unsigned char c) {
  // "%" is missing here because CheckHost lets it through itself, once the escapes are known to be
  // well formed.
  static constexpr std::string_view kOthers = "-_.~!$&'()*+,;=:[]<>\"";
  return IsAlnum(c) || c >= 0x80 || (c != '\0' && kOthers.find(static_cast<char>(c)) != std::string_view::npos);
}

// "@" is allowed because CheckAuthority splits at the last one, so earlier ones stay in the user
// part; "%" is allowed because CheckEscapes follows.
bool UserinfoCharOk(unsigned char c) {
  static constexpr std::string_view kOthers = "-._:~!$&'()*+,;=%@";
  return IsAlnum(c) || (c != '\0' && kOthers.find(static_cast<char>(c)) != std::string_view::npos);
}

// The first "%" not followed by two hexadecimal digits, as an error text.
Status CheckEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 < s.size() && IsHex(s[i + 1]) && IsHex(s[i + 2])) {
      i += 2;
      continue;
    }
    // substr stops at the end of the text, so "100%" is reported as "%" and "%g1x" as "%g1".
    return Fail(Error::New(fmt::format("invalid URL escape {}", GoQuote(std::string(s.substr(i, 3))))));
  }
  return {};
}

// Decodes "%XX"; the escapes have been checked.
std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && IsHex(s[i + 1]) && IsHex(s[i + 2])) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Expects decoded bytes: "%" is escaped too, so passing "%20" would give "%2520". Non-ASCII text
// is escaped byte by byte.
std::string EscapePath(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (PathNeedsEscape(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Whether an escaped path can be written out as it stands (Go's validEncoded).
bool ValidEncodedPath(std::string_view s) {
  for (unsigned char c : s) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '@':
      case '[':
      case ']':
      case '%':
        // These may stay as written, though EscapePath would escape some of them: "a(1)" is kept,
        // while "a (1)" fails on the space and is rewritten whole as "a%20%281%29". "%" passes
        // only because NormalizedPath has checked the escapes before.
        continue;
      default:
        if (PathNeedsEscape(c)) return false;
    }
  }
  return true;
}

// The form in which an escaped path is written out: as it stands when every
// byte may stand in a path, otherwise decoded and escaped anew.
Result<std::string> NormalizedPath(std::string_view escaped) {
  KELVO_TRY(CheckEscapes(escaped));
  if (ValidEncodedPath(escaped)) return std::string(escaped);
  // Decoding loses the difference between "%2F" and "/": "a%2Fb" is returned above untouched, but
  // "a%2Fb c" comes out as "a/b%20c".
  return EscapePath(Unescape(escaped));
}

// Checks the port first, then the escapes, then each byte, so the first of these to fail names the
// error. An empty host passes.
Status CheckHost(std::string_view host) {
  std::string_view portPart;
  if (!host.empty() && host.front() == '[') {
    // Inside brackets colons belong to the address, so only what follows the last "]" can be a
    // port.
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Fail(Error::New("missing ']' in host"));
    portPart = host.substr(close + 1);
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    portPart = host.substr(colon);
  }
  if (!portPart.empty()) {
    // The port text keeps its colon: "[::1]x" fails here, while "h:" passes with no digits at all.
    bool ok = portPart.front() == ':';
    for (size_t i = 1; ok && i < portPart.size(); ++i) ok = portPart[i] >= '0' && portPart[i] <= '9';
    if (!ok) {
      return Fail(Error::New(fmt::format("invalid port {} after host", GoQuote(std::string(portPart)))));
    }
  }
  KELVO_TRY(CheckEscapes(host));
  for (unsigned char c : host) {
    if (c != '%' && !HostCharOk(c)) {
      return Fail(
          Error::New(fmt::format("invalid character {} in host name", GoQuote(std::string(1, static_cast<char>(c))))));
    }
  }
  return {};
}

// The host is checked before the user part, so its error wins when both are bad.
Status CheckAuthority(std::string_view authority) {
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return CheckHost(authority);
  KELVO_TRY(CheckHost(authority.substr(at + 1)));
  std::string_view user = authority.substr(0, at);
  for (unsigned char c : user) {
    if (!UserinfoCharOk(c)) return Fail(Error::New("invalid userinfo"));
  }
  return CheckEscapes(user);
}

// Splits off a scheme as Go's getScheme does: letters first, then letters,
// digits, "+", "-", "."; anything else before ":" means there is no scheme.
Result<std::string_view> SplitScheme(std::string_view raw, std::string& scheme) {
  for (size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A scheme cannot begin with a digit or sign, so "1a:b" is handed back whole and ParseParts
      // then refuses its colon.
      if (i == 0) return raw;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fail(Error::New("missing protocol scheme"));
      scheme.clear();
      for (char s : raw.substr(0, i)) scheme += static_cast<char>(s >= 'A' && s <= 'Z' ? s - 'A' + 'a' : s);
      return raw.substr(i + 1);
    }
    return raw;
  }
  return raw;
}

Result<Url> ParseParts(std::string_view raw) {
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7f) return Fail(Error::New("invalid control character in URL"));
  }
  Url url;
  std::string_view rest = raw;
  // The fragment goes first so that a "?", ":" or "/" within it is not taken for a delimiter.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.Fragment = std::string(rest.substr(hash + 1));
    KELVO_TRY(CheckEscapes(url.Fragment));
    rest = rest.substr(0, hash);
  }
  auto afterScheme = SplitScheme(rest, url.Scheme);
  if (!afterScheme) return Fail(afterScheme.error());
  rest = *afterScheme;
  // Cut before the authority is looked for, so a "/" in the query cannot end the host. The flag
  // keeps a bare "?" that an empty Query alone would lose.
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    url.HasQuery = true;
    url.Query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest.front() != '/') {
    if (!url.Scheme.empty()) return Fail(Error::New("URL has no path to join to"));
    std::string_view first = rest.substr(0, rest.find('/'));
    if (first.find(':') != std::string_view::npos) {
      return Fail(Error::New("first path segment in URL cannot contain colon"));
    }
  }
  if (rest.starts_with("//") && (!url.Scheme.empty() || !rest.starts_with("///"))) {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    url.HasAuthority = true;
    url.Authority = std::string(rest.substr(0, slash));
    // substr would throw for npos, so a URL that ends with its host gets an empty path explicitly.
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    KELVO_TRY(CheckAuthority(url.Authority));
  }
  KELVO_TRY(CheckEscapes(rest));
  url.Path = std::string(rest);
  return url;
}

}  // namespace

Result<Url> ParseUrl(std::string_view raw) {
  auto url = ParseParts(raw);
  if (!url) {
    return Fail(Error::New(fmt::format("parse {}: {}", GoQuote(std::string(raw)), url.error().Text())));
  }
  return url;
}

std::string FormatUrl(const Url& url) {
  std::string out;
  if (!url.Scheme.empty()) out += url.Scheme + ":";
  if (url.HasAuthority) out += "//" + url.Authority;
  if (url.HasAuthority && !url.Path.empty() && url.Path.front() != '/') {
    out += '/';
  } else if (!url.HasAuthority && url.Scheme.empty()) {
    // "a:b" would read back as a scheme.
    std::string_view first = std::string_view(url.Path).substr(0, url.Path.find('/'));
    // For example "os" joined with "../a:b" leaves "a:b", written as "./a:b".
    if (first.find(':') != std::string_view::npos) out += "./";
  }
  out += url.Path;
  if (url.HasQuery) out += "?" + url.Query;
  if (!url.Fragment.empty()) out += "#" + url.Fragment;
  return out;
}

Result<std::string> JoinUrlPath(const std::string& base, const std::string& element) {
  auto url = ParseUrl(base);
  if (!url) return Fail(url.error());
  auto basePath = NormalizedPath(url->Path);
  if (!basePath) return Fail(basePath.error());

  // Cleaning a rooted path can never climb above the root; a relative base
  // path is rooted for the cleaning and unrooted again afterwards.
  const bool relative = !basePath->starts_with("/");
  // With base "os" and element "../../x", "/os/../../x" cleans to "/x", and dropping the first
  // byte gives "x".
  std::string joined = CleanPath((relative ? "/" : "") + *basePath + "/" + element);
  if (relative) joined.erase(0, 1);
  // Cleaning drops a trailing "/", so the element's own is put back.
  if (element.ends_with("/") && !joined.ends_with("/")) joined += '/';

  // The base path passed this check above and a "/" separates the two, so a bad escape here comes
  // from the element; hence the error names both.
  auto path = NormalizedPath(joined);
  if (!path) {
    return Fail(Error::New(fmt::format("join {} with {}: {}", GoQuote(base), GoQuote(element), path.error().Text())));
  }
  url->Path = *path;
  return FormatUrl(*url);
}

}  // namespace kelvo::platform
