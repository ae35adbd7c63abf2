#include "app/tray/library.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

namespace ov::app::tray {
namespace {

TEST(TrayLibrary, TheFirstLibraryThatLoadsServesAndMissingOnesAreSkipped)
{
    const char* none[] = {"libno-such-tray-library.so.1"};
    EXPECT_FALSE(load_tray_library(none).has_value());
    // Set-up installs the Ayatana library for the desktop tests.
    const char* names[] = {"libno-such-tray-library.so.1", "libayatana-appindicator3.so.1"};
    auto library = load_tray_library(names);
    ASSERT_TRUE(library.has_value());
    EXPECT_EQ(library->name, "libayatana-appindicator3.so.1");
    EXPECT_NE(library->indicator_new, nullptr);
    EXPECT_EQ(tray_library_names().front(), std::string("libayatana-appindicator3.so.1"));
}

TEST(TrayLibrary, StaysLoadedWhenItsLastHandleIsDropped)
{
    // Its indicator class stays registered with GObject for the rest of the process.
    const char* names[] = {"libayatana-appindicator3.so.1"};
    {
        const auto library = load_tray_library(names);
        ASSERT_TRUE(library.has_value());
    }
    void* probe = ::dlopen(names[0], RTLD_LAZY | RTLD_NOLOAD);
    EXPECT_NE(probe, nullptr);
    if (probe)
        ::dlclose(probe);
}

} // namespace
} // namespace ov::app::tray
