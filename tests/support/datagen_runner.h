#pragma once

#include <filesystem>
#include <string>

// Runs the project's data-set generator (tools/datagen, "files" command) for a test: writes the
// files of a description {"relative/path": {"xml"|"stream"|...: ...}} into folder, beside the
// description itself as ".description.json". False when the generator refused it.
//
// The generator's output depends only on the description and the generator's own sources, so
// what it wrote is kept in a cache (AGFX_DATAGEN_CACHE, else the build's test cache) under
// both: a description that another test, shard or run already generated is copied from there
// instead of starting Python again. A refused description is never cached.
bool RunDataGenerator(const std::string& description, const std::filesystem::path& folder);
