#include "app/commands/share.hpp"
#include "core/base/owned.hpp"
#include "webview/main_thread.hpp"

#include "png_fixtures.hpp"
#include "support/fake_bus_service.hpp"
#include "support/desktop_rig.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace ov::app::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace commands::test;

// One display for the whole program: GTK opens only one.
struct Desktop {
    ov::test::DesktopRig rig{{.display = true}};
    ov::test::ScopedEnv env{rig.environment()};
    Desktop()
    {
        if (!gtk_init_check(nullptr, nullptr))
            throw std::runtime_error("GTK could not open the test display");
        ov::webview::claim_main_thread();
    }
    static Desktop& get()
    {
        static Desktop desktop;
        return desktop;
    }
};

// Runs the main loop, as the application does, until `done` is ready.
template <class T>
T pump_for(std::future<T>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (done.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE);
    return done.get();
}

TEST(ShareDesktop, TheCopiedImageIsOnTheClipboard)
{
    Desktop::get();
    // Three by two pixels, every one different, the last half transparent.
    const std::vector<std::uint8_t> rgba = {255, 0,  0,  255, 0,  255, 0,  255, 0,  0,  255, 255,
                                            10,  20, 30, 255, 40, 50,  60, 255, 70, 80, 90,  128};
    const auto url = png_data_url(encode_png(rgba, 3, 2, PNG_FORMAT_RGBA));
    auto replied = std::async(std::launch::async, [&] { return share_copy_image({}, {{"pngDataUrl", url}}); });
    const auto reply = pump_for(replied);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->dump(), Json({{"success", true}}).dump());

    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    ov::Owned<GdkPixbuf, g_object_unref> image(gtk_clipboard_wait_for_image(clipboard));
    ASSERT_TRUE(image);
    ASSERT_EQ(gdk_pixbuf_get_width(image.get()), 3);
    ASSERT_EQ(gdk_pixbuf_get_height(image.get()), 2);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(image.get()));
    const guchar* pixels = gdk_pixbuf_read_pixels(image.get());
    const int stride = gdk_pixbuf_get_rowstride(image.get());
    std::vector<std::uint8_t> read;
    for (int y = 0; y < 2; ++y)
        read.insert(read.end(), pixels + y * stride, pixels + y * stride + 12);
    EXPECT_EQ(read, rgba);
}

// A file manager on the rig's session bus that records what it was asked to show.
class FakeFileManager {
public:
    std::vector<std::string> shown() const
    {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    std::expected<GVariant*, std::string> show_items(GVariant* parameters)
    {
        GVariantIter* uris = nullptr;
        g_variant_get(parameters, "(ass)", &uris, nullptr);
        {
            std::lock_guard lock(mutex_);
            for (const gchar* uri = nullptr; g_variant_iter_loop(uris, "&s", &uri);)
                shown_.emplace_back(uri);
        }
        g_variant_iter_free(uris);
        return nullptr;
    }

    mutable std::mutex mutex_;
    std::vector<std::string> shown_;
    ov::test::FakeBusService service_{
        {.name = "org.freedesktop.FileManager1",
         .object_path = "/org/freedesktop/FileManager1",
         .introspection = "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
                          "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>"},
        [this](const std::string&, GVariant* parameters) { return show_items(parameters); }};
};

TEST(ShareDesktop, TheFileManagerIsAskedToShowTheFileAndItsAbsenceIsAnError)
{
    Desktop::get();
    ov::test::TempDir dir;
    const auto file = dir.path() / "orvane-x.png";
    ov::test::write_file(file, "png");
    {
        const auto missing = reveal_with_file_manager(file);
        ASSERT_FALSE(missing);
        EXPECT_FALSE(missing.error().empty());
    }
    FakeFileManager manager;
    ASSERT_TRUE(reveal_with_file_manager(file));
    EXPECT_EQ(manager.shown(), std::vector<std::string>{"file://" + file.string()});
}

} // namespace
} // namespace ov::app::commands
