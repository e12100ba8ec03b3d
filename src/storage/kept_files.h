// What an earlier attempt of a version left in its scratch directory: the
// record of the release it was for, and the listed files it fetched.
//
// A failed attempt's files, kept for the same release (the walkthrough of the whole):
//
// A signed build does not fetch again what an earlier attempt already has:
//
// 1. `service/kelvo_update.cpp` (`Update`): the version section carries its
//    raw `Sums` (`entity::VersionSection::Sums`, read by `BuildSection` in a
//    signed build only). An existing scratch directory is kept when
//    `LocalStorage::KeptVersionDir` finds its record,
//    `/var/lib/kelvo-os-update/kept/<version>` (`Config::KeptVersionsDir`),
//    naming the version and that `Sums`, and the directory is a directory,
//    not a link; otherwise it is removed as before. A new directory gets its
//    record (`RecordKeptVersion`, written with `storage/atomic_file`) before
//    its first download; `RemoveVersionDir` removes the record first, in
//    every build, so no record outlives its files. An unsigned build never
//    reads or writes one.
// 2. `service/update_version.cpp`: after `GetVersionSums` verified the list,
//    `LocalStorage::FindKeptFiles` (`storage/kept_files`) hashes every listed
//    file in the directory once, into `VersionFiles::Kept` (whole, or a part
//    with its bytes and its `platform::Sha256` state) and `Stored`; the
//    free-space check and the `Size` cap then count kept bytes plus this
//    run's. What is not a regular file there is removed, and so is every
//    entry the list does not name; parts whose bytes reach `Size` go too.
// 3. `entity/download.cpp`: a kept whole file is taken without a request
//    (its bar, made with start = length, draws its finished line at once); a
//    part is continued by `HttpClient::GetFrom(url, N)`, which libcurl sends
//    with `CURLOPT_RANGE` as the one header `Range: bytes=N-`. A 206 whose
//    `Content-Range` (`platform/http/content_range`) starts at N is appended,
//    hashed on from the part's state (`BackgroundSha256` with a start) and
//    matched whole; a 200 replaces the part from byte 0; a 416, or a
//    continued file that does not match, removes the part and fetches the
//    file whole once more; any other answer removes the part (`Stored` less
//    its bytes) and fails the download, whichever the item's variant. A request that got no answer at all keeps
//    the part. The progress bar of a continued file is made with the whole
//    length and the kept count as its start; its rate counts only this run's
//    bytes.
//
// The names of all of this (`SHA256SUMS`, `.sig`, `Sums`, `Size`,
// `Valid-Until`, the notation and its values, the state file) are in
// `config/release_files.h`, which the board and the checker both use. The
// checker (`tools/publish_tree_check.cpp`) runs the same packet check, gpgv
// judgement and sums check on a publish directory.
#pragma once

#include <string>

#include "entity/version_files.h"
#include "platform/error.h"

namespace kelvo::storage {

// The text of the record of `version`'s scratch directory kept for the
// release whose Sums is `sums`.
std::string KeptRecordText(const std::string& version, const std::string& sums);

// Hashes every file of `files.Sums` that lies in `versionDir` and adds it to
// `files.Kept` and its bytes to `files.Stored`: whole when its SHA-256 is the
// listed one, else a part of its length (an empty one is not kept). What is
// not a regular file there, or cannot be read, is removed so that its
// download starts afresh, and so is every entry the list does not name; when
// the kept bytes already reach `files.Size`, every part goes too (whole files
// stay). An error only when a removal fails. Nothing is done without Sums.
platform::Status FindKeptFiles(const std::string& versionDir, entity::VersionFiles& files);

}  // namespace kelvo::storage
