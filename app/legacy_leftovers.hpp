#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace ov::app {

// Deletes what the earlier generation of the application left in the product
// folder and the cache folder, by a fixed list of names; logs what it removed
// and warns about what it could not remove. Its page storage is left for the import.
void remove_legacy_leftovers(const std::filesystem::path& product_folder,
                             const std::optional<std::filesystem::path>& cache_folder);

// The paths removed, in the list's order.
std::vector<std::filesystem::path> remove_leftover_entries(const std::filesystem::path& product_folder,
                                                           const std::optional<std::filesystem::path>& cache_folder);

} // namespace ov::app
