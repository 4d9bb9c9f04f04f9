// update — the self-updater: version strings, the release check, the
// download with its verification, and the swap of the launcher package.
//
// Every package and every install folder carries "VERSION.txt", whose text
// begins "Quillmarch " followed by the version line ("0.2.0 build 41").
// Only the first three dot-separated integers take part in comparisons.
//
// Depends on: app/ (paths, settings, logging), json/. The UI reads the update
// state through the poll functions; nothing here draws.
#pragma once
#include <string>

// Version line of folder/VERSION.txt without trailing newlines and spaces, or "".
std::string package_version_line(const std::string& folder);
// Normalised "major.minor.patch" of folder/VERSION.txt, or "".
std::string package_version(const std::string& folder);
// a's version (first digit, then %d.%d.%d) is greater than b's; false when
// either has no version.
bool version_newer(const std::string& a, const std::string& b);
