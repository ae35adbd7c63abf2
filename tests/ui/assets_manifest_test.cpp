#include "ov_ui_pages.hpp"
#include "webview/asset_request.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const nlohmann::json& manifest()
{
    static const nlohmann::json rows = nlohmann::json::parse(read_file(OV_UI_MANIFEST));
    return rows;
}

TEST(AssetManifest, TheEmbeddedTableHoldsTheManifestsSixtyThreePathsInItsOrder)
{
    const auto rows = ov::ui::pages().list();
    ASSERT_EQ(manifest().size(), 63u);
    ASSERT_EQ(rows.size(), manifest().size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].path, "/" + manifest()[i]["path"].get<std::string>());
}

TEST(AssetManifest, TheBuiltFolderHoldsExactlyTheManifestsFiles)
{
    std::set<std::string> built;
    for (const auto& entry : fs::recursive_directory_iterator(OV_UI_DIST))
        if (entry.is_regular_file())
            built.insert(fs::relative(entry.path(), OV_UI_DIST).generic_string());
    std::set<std::string> listed;
    for (const auto& row : manifest())
        listed.insert(row["path"].get<std::string>());
    EXPECT_EQ(built, listed);
}

TEST(AssetManifest, EveryFileIsServedAsItselfWithItsContentType)
{
    for (const auto& row : manifest()) {
        const auto path = row["path"].get<std::string>();
        SCOPED_TRACE(path);
        const auto answer = ov::webview::resolve_asset_request(std::string(ov::webview::kAssetOrigin) + "/" + path,
                                                               ov::webview::kAssetOrigin, ov::ui::pages(), "default-src 'self'");
        ASSERT_EQ(answer.status, 200);
        EXPECT_EQ(answer.content_type, row["type"].get<std::string>());
        const std::string body(answer.body.begin(), answer.body.end());
        EXPECT_FALSE(body.empty());
        // Documents gain nothing in the body from the policy, so every file comes back byte for byte.
        EXPECT_TRUE(body == read_file(fs::path(OV_UI_DIST) / path)) << "served bytes differ from the built file";
    }
}

} // namespace
