#include "webview/asset_request.hpp"
#include "webview/brotli.hpp"
#include "webview/content_policy.hpp"
#include "ov_webview_test_pages.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ov::webview {
namespace {

const AssetTable& pages() { return ov::webview::test::pages(); }

std::string text_of(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

const std::string kPolicy = compose_content_policy("https://api.orvane.invalid/v1/");

struct Case {
    const char* address;
    const char* served;         // the table row whose bytes come back
    const char* content_type;
    bool has_policy;
};

class AssetRequest : public ::testing::TestWithParam<Case> {};

TEST_P(AssetRequest, ServesTheRowWithItsTypeAndPolicyOnlyOnDocuments)
{
    const Case& c = GetParam();
    const auto answer = resolve_asset_request(c.address, kAssetOrigin, pages(), kPolicy);
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.content_type, c.content_type);
    ASSERT_NE(answer.header("Content-Type"), nullptr);
    EXPECT_EQ(*answer.header("Content-Type"), c.content_type);
    ASSERT_NE(answer.header("Access-Control-Allow-Origin"), nullptr);
    EXPECT_EQ(*answer.header("Access-Control-Allow-Origin"), kAssetOrigin);
    EXPECT_EQ(answer.header("Content-Security-Policy") != nullptr, c.has_policy);
    EXPECT_EQ(answer.header("Cache-Control"), nullptr);
    EXPECT_EQ(answer.headers.size(), c.has_policy ? 3u : 2u);
    EXPECT_EQ(text_of(answer.body), text_of(*pages().get(c.served)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, AssetRequest,
    ::testing::Values(
        Case{"orvane://localhost", "/index.html", "text/html", true},
        Case{"orvane://localhost/", "/index.html", "text/html", true},
        Case{"orvane://localhost/index.html", "/index.html", "text/html", true},
        Case{"orvane://localhost/modern-styles.css?v=3", "/modern-styles.css", "text/css", false},
        Case{"orvane://localhost/modern-styles.css#x", "/modern-styles.css", "text/css", false},
        Case{"orvane://localhost/build/probe.js", "/build/probe.js", "text/javascript", false},
        Case{"orvane://localhost/settings", "/index.html", "text/html", true},
        Case{"orvane://localhost/help", "/help.html", "text/html", true},
        Case{"orvane://localhost/docs/", "/docs/index.html", "text/html", true},
        Case{"orvane://localhost/fonts/inter/Inter-Roman-latin.woff2", "/fonts/inter/Inter-Roman-latin.woff2",
             "application/font-woff", false},
        Case{"orvane://localhost/onboarding/film-dark%2Ewebm", "/onboarding/film-dark.webm", "video/webm", false},
        Case{"orvane://localhost/art/meadow.webp", "/art/meadow.webp", "image/webp", false},
        // Leading bytes win over the name.
        Case{"orvane://localhost/art/picture.bin", "/art/picture.bin", "image/png", false},
        // No known extension and no signature: served as a document type, but
        // only .html rows carry the policy.
        Case{"orvane://localhost/notes", "/notes", "text/html", false},
        // Another origin names no path of ours: the root document.
        Case{"https://elsewhere.invalid/build/probe.js", "/index.html", "text/html", true},
        Case{"orvane://localhost/%FF%FE", "/index.html", "text/html", true}));

TEST(AssetPath, CutsQueryAndFragmentAndDecodesPercentEscapes)
{
    EXPECT_EQ(asset_path_of("orvane://localhost/a%20b.css?x#y"), "a b.css");
    EXPECT_EQ(asset_path_of("orvane://localhost/x/?q"), "x");
    EXPECT_EQ(asset_path_of("orvane://localhost?q"), "index.html");
    EXPECT_EQ(asset_path_of("orvane://localhost/%E2%82%AC"), "\u20ac");
    EXPECT_EQ(asset_path_of("orvane://localhost/%FF"), "\ufffd");
    EXPECT_EQ(asset_path_of("orvane://localhost/100%"), "100%");
}

TEST(AssetRequestFailure, MissingRootDocumentAnswers500WithThePath)
{
    const AssetTable empty({});
    const auto answer = resolve_asset_request("orvane://localhost/nothing", kAssetOrigin, empty, kPolicy);
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.content_type, "text/plain");
    EXPECT_EQ(text_of(answer.body), "asset not found: nothing");
    EXPECT_EQ(*answer.header("Access-Control-Allow-Origin"), kAssetOrigin);
}

TEST(AssetRequestPolicy, DocumentWithoutPolicyConfiguredGoesOutWithoutHeader)
{
    const auto answer = resolve_asset_request("orvane://localhost/", kAssetOrigin, pages(), std::nullopt);
    EXPECT_EQ(answer.header("Content-Security-Policy"), nullptr);
}

TEST(ContentPolicy, ComposedPolicyEndsWithOneConnectSrcOfOurOwnOriginAndTheServiceOrigin)
{
    EXPECT_EQ(kPolicy, "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; img-src 'self' data:; "
                       "media-src 'self' blob:; frame-src 'self'; font-src 'self' data:; object-src 'none'; "
                       "base-uri 'self'; form-action 'self'; connect-src 'self' https://api.orvane.invalid");
    EXPECT_EQ(kPolicy.find("connect-src"), kPolicy.rfind("connect-src"));
    EXPECT_EQ(kPolicy.find("ipc"), std::string::npos) << "no source for a command scheme nothing serves";
}

TEST(ContentPolicy, ServiceOriginKeepsOnlyPortsThatAreNotTheDefault)
{
    struct {
        const char* base;
        const char* origin;
    } cases[] = {
        {"https://api.orvane.invalid:443/x", "https://api.orvane.invalid"},
        {"http://127.0.0.1:8080/api/", "http://127.0.0.1:8080"},
        {"HTTP://Example.Invalid:80", "http://example.invalid"},
        {"http://[::1]:9000/", "http://[::1]:9000"},
        {"not a url", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(url_origin(c.base), c.origin) << c.base;
        const auto policy = compose_content_policy(c.base);
        const std::string tail = "connect-src 'self'";
        EXPECT_TRUE(policy.ends_with(*c.origin ? tail + " " + c.origin : tail)) << policy;
    }
}

TEST(DocumentPolicy, HashesAndNoncesJoinScriptSrcAfterSelf)
{
    const std::string policy = "default-src 'self'; script-src 'none'; style-src 'unsafe-inline'";
    EXPECT_EQ(policy_for_document(policy, {"'sha256-A'", "'sha256-B'"}, {}),
              "default-src 'self'; script-src 'none' 'self' 'sha256-A' 'sha256-B'; style-src 'unsafe-inline'");
    EXPECT_EQ(policy_for_document(policy, {}, {}), "default-src 'self'; script-src 'none'; style-src 'unsafe-inline'");
    EXPECT_EQ(policy_for_document("script-src 'self'", {}, {"'nonce-1'"}),
              "script-src 'self'; style-src 'self' 'nonce-1'");
}

TEST(DocumentPolicy, NoncePlaceholdersAreReplacedByFreshNumbersNamedInThePolicy)
{
    static const std::string document =
        "<script nonce=\"__OV_SCRIPT_NONCE__\"></script><style nonce=\"__OV_STYLE_NONCE__\"></style>";
    static const AssetRow rows[] = {
        {"/index.html", {}},
    };
    struct OneDocument final : AssetProvider {
        std::optional<Bytes> get(std::string_view path) const override
        {
            if (path != "/index.html")
                return std::nullopt;
            return Bytes(document.begin(), document.end());
        }
        std::span<const AssetRow> list() const override { return rows; }
        std::vector<std::string> document_hashes(std::string_view) const override { return {"'sha256-G'"}; }
    } provider;

    const auto first = resolve_asset_request("orvane://localhost/", kAssetOrigin, provider, kPolicy);
    const auto second = resolve_asset_request("orvane://localhost/", kAssetOrigin, provider, kPolicy);
    const auto body = text_of(first.body);
    EXPECT_EQ(body.find("__OV_"), std::string::npos);
    const auto start = body.find("nonce=\"") + 7;
    const auto nonce = body.substr(start, body.find('"', start) - start);
    ASSERT_FALSE(nonce.empty());
    const auto& csp = *first.header("Content-Security-Policy");
    EXPECT_NE(csp.find("script-src 'self' 'nonce-" + nonce + "' 'sha256-G'"), std::string::npos) << csp;
    EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline' 'nonce-"), std::string::npos) << csp;
    EXPECT_NE(text_of(second.body), body);
}

TEST(EmbeddedTable, RowsDecodeToTheFilesAndDamagedRowsAreMissing)
{
    EXPECT_EQ(text_of(*pages().get("/modern-styles.css")), "body { color: rgb(1, 2, 3); }\n");
    EXPECT_FALSE(pages().get("modern-styles.css"));   // keys carry the leading "/"
    EXPECT_GE(pages().list().size(), 10u);

    static const std::uint8_t damaged[] = {0x1b, 0x03, 0x00, 0xf8, 0xff};
    static const AssetRow rows[] = {{"/bad.html", damaged}};
    const AssetTable table(rows);
    EXPECT_FALSE(table.get("/bad.html"));
    EXPECT_FALSE(brotli_decode(damaged));
    EXPECT_FALSE(brotli_decode({}));
}

} // namespace
} // namespace ov::webview
