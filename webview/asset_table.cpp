#include "webview/asset_table.hpp"
#include "core/base/error.hpp"

#include "core/log/log.hpp"
#include "webview/brotli.hpp"

namespace ov::webview {

AssetTable::AssetTable(std::span<const AssetRow> rows, std::vector<std::string> global_script_hashes)
    : rows_(rows), global_script_hashes_(std::move(global_script_hashes))
{
    for (std::size_t i = 0; i < rows_.size(); ++i)
        index_.emplace(rows_[i].path, i);
}

std::optional<Bytes> AssetTable::get(std::string_view path) const
{
    const auto found = index_.find(path);
    if (found == index_.end())
        return std::nullopt;
    auto decoded = brotli_decode(rows_[found->second].stored);
    if (!decoded) {
        static const auto log = ov::log::get("ov_webview::assets");
        log->error("Embedded page file {} is damaged ({}) [{}]", path, decoded.error(), ov::Code::Wv01);
        return std::nullopt;
    }
    return std::move(*decoded);
}

std::vector<std::string> AssetTable::document_hashes(std::string_view) const
{
    return global_script_hashes_;
}

} // namespace ov::webview
