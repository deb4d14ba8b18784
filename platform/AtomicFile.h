#pragma once

#include <cstddef>
#include <string>

// Replacing a file so that readers see either the old or the new content, never a mix, and a
// failure leaves the old file as it was.
namespace AtomicFile
{
// Writes the bytes to a temporary file in the same folder, flushes it and renames it over `path`
// (rename(2) replaces the target in one step). Returns false, with nothing changed, on failure.
bool replace (const std::string& path, const void* data, std::size_t size);

// rename(2): moves `from` over `to` in one step (same file system). False on failure.
bool renameOver (const std::string& from, const std::string& to);
} // namespace AtomicFile
