#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/logic/clipboard_formats.h"

namespace vl {
namespace {

using Names = std::vector<std::string>;

// What a GTK program offers for a copied text and image, X11 and Wayland names mixed.
TEST(ClipboardFormats, SortsOfferedNamesAndDropsProtocolOnes) {
  const SortedMimes s = sort_mimes({"TIMESTAMP", "TARGETS", "text/plain;charset=utf-8", "UTF8_STRING", "image/bmp",
                                    "text/html", "image/png", "application/x-gtk-text-buffer-rich-text", "SAVE_TARGETS",
                                    "UTF8_STRING", "x-special/gnome-copied-files"});
  EXPECT_EQ(s.texts, (Names{"text/plain;charset=utf-8", "UTF8_STRING"}));
  EXPECT_EQ(s.images, (Names{"image/bmp", "image/png"}));
  EXPECT_EQ(s.others, (Names{"text/html", "x-special/gnome-copied-files"}));
}

TEST(ClipboardFormats, PicksUtf8TextAndALosslessImage) {
  EXPECT_EQ(preferred_text({"STRING", "TEXT", "UTF8_STRING"}), "UTF8_STRING");
  EXPECT_EQ(preferred_text({"STRING", "text/plain;charset=utf-8", "UTF8_STRING"}), "text/plain;charset=utf-8");
  EXPECT_EQ(preferred_text({"text/plain", "STRING"}), "text/plain");
  EXPECT_EQ(chosen_image({"image/jpeg", "image/bmp", "image/png"}), "image/png");
  EXPECT_EQ(chosen_image({"image/jpeg", "image/tiff"}), "image/tiff");
  EXPECT_EQ(chosen_image({"image/jpeg", "image/webp"}), "image/jpeg");
  EXPECT_EQ(chosen_image({"text/html"}), "");
}

TEST(ClipboardFormats, PngSizeFromItsHeaderOnly) {
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x01\x02\0\0\0\x03", 24);
  auto size = png_size(png);
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->first, 258u);
  EXPECT_EQ(size->second, 3u);
  EXPECT_FALSE(png_size(png.substr(0, 20)).has_value());
  EXPECT_FALSE(png_size("GIF89a" + std::string(30, '\0')).has_value());
}

} // namespace
} // namespace vl
