/*
 * Checks the resources built into the program: their table, the bytes and headers of the pictures,
 * and chosen pixels. Two small readers for big-endian and little-endian numbers walk the PNG, ICO
 * and ICNS structures, while the pixel tests let JUCE decode the picture. Some tests run the
 * generator as a child process with a temporary folder as its target, and compare its files with
 * the resources byte for byte. Resources are looked up by name, and a lookup that finds nothing
 * yields empty bytes, so a missing picture fails the test that wanted it.
 */
#include <BinaryData.h>

#include "support/ChildProcessRun.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

namespace
{
    using Bytes = std::vector<juce::uint8>;

    // The order counts, because the table test compares this list with BinaryData entry by entry.
    // The generator test walks the same list, so a picture added here must also come out of the
    // generator.
    const std::vector<std::string> resourceNames { "ZR41_v1_0_5_syx",
                                                   "Halvorn_DriverUpdater_Icon_icns",
                                                   "Halvorn_DriverUpdater_Icon_ico",
                                                   "Halvorn_DriverUpdater_Icon_png",
                                                   "Halvorn_DriverUpdateUtility_Background_png",
                                                   "Halvorn_DriverUpdateUtility_Button_Hover_png",
                                                   "Halvorn_DriverUpdateUtility_Button_Normal_png",
                                                   "Halvorn_DriverUpdateUtility_Button_Press_png",
                                                   "Halvorn_DriverUpdateUtility_LED_NoHardware_png",
                                                   "Halvorn_DriverUpdateUtility_LED_WithHardware_png" };

    Bytes getResource (const std::string& name)
    {
        int size = 0;
        const auto* data = reinterpret_cast<const juce::uint8*> (BinaryData::getNamedResource (name.c_str(), size));
        return data != nullptr ? Bytes (data, data + size) : Bytes();
    }

    // Bytes that cannot be decoded give an invalid image with empty bounds, which is why the tests
    // assert the bounds before they look at pixels.
    juce::Image loadImage (const std::string& name)
    {
        const auto bytes = getResource (name);
        return juce::ImageFileFormat::loadFrom (bytes.data(), bytes.size());
    }

    // Yields 0 unless all four bytes lie inside the data. Read as a chunk length, that 0 then
    // fails the check for at least 8.
    juce::uint32 readBigEndian (const Bytes& bytes, size_t position)
    {
        return position + 4 <= bytes.size() ? juce::ByteOrder::bigEndianInt (bytes.data() + position) : 0;
    }

    // Works from the highest byte down, and a byte past the end counts as 0. The two bytes 2C 01
    // give 0x01 first, then 0x0100 | 0x2C, which is 300.
    int readLittleEndian (const Bytes& bytes, size_t position, int numBytes)
    {
        int value = 0;

        for (int i = numBytes; --i >= 0;)
            value = (value << 8) | (position + (size_t) i < bytes.size() ? bytes[position + (size_t) i] : 0);

        return value;
    }

    // An empty error means that the header was accepted; after a refusal width and height stay 0.
    struct PngHeader
    {
        std::string error;
        int width = 0, height = 0;
    };

    // Reads the signature and the IHDR chunk, and accepts only 8-bit RGBA without interlacing.
    PngHeader readPngHeader (const Bytes& png)
    {
        const Bytes signature { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };

        // The signature takes 8 bytes and the IHDR chunk 25: 4 for its length, 4 for its type, 13
        // of data and 4 of checksum. With these 33 present, the fixed positions below, up to 28,
        // can be read without further checks. The checksum itself is not compared.
        if (png.size() < 33 || ! std::equal (signature.begin(), signature.end(), png.begin()))
            return { "no PNG signature" };

        if (readBigEndian (png, 8) != 13 || std::string (png.begin() + 12, png.begin() + 16) != "IHDR")
            return { "first chunk is not a 13-byte IHDR" };

        if (png[24] != 8 || png[25] != 6)
            return { "bit depth " + std::to_string (png[24]) + ", colour type " + std::to_string (png[25]) };

        if (png[26] != 0 || png[27] != 0 || png[28] != 0)
            return { "compression, filter or interlace method is not 0" };

        return { {}, (int) readBigEndian (png, 16), (int) readBigEndian (png, 20) };
    }

    using ChildProcessRun::run;

    constexpr auto backgroundName = "Halvorn_DriverUpdateUtility_Background_png";

    // The outline around the progress bar's bounds (20, 257, 460, 26).
    const juce::Rectangle<int> troughOutline (19, 256, 462, 28);
}

//==============================================================================
TEST (Pictures, ResourceTableHoldsTheTenNamesInOrder)
{
    // This has to stop the test on a mismatch, because the loop below indexes the table by the
    // length of the list.
    ASSERT_EQ ((size_t) BinaryData::namedResourceListSize, resourceNames.size());

    for (size_t i = 0; i < resourceNames.size(); ++i)
        EXPECT_EQ (BinaryData::namedResourceList[i], resourceNames[i]) << "at " << i;
}

TEST (Pictures, MatchTheGeneratorOutput)
{
   #if JUCE_WINDOWS
    // GTEST_SKIP returns from the test, so nothing below runs on Windows, though it still has to
    // compile there.
    GTEST_SKIP() << "Linux only: the committed pictures are the generator's output on Linux, whose text FreeType "
                    "draws; on Windows the framework draws text through GDI";
   #endif

    const juce::TemporaryFile folder;
    const auto result = run ({ HALVORN_PICTURE_GENERATOR, folder.getFile().getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    for (const auto& name : resourceNames)
    {
        // The one resource left out of the comparison; each other name must have a file from the
        // generator.
        if (name == "ZR41_v1_0_5_syx")
            continue;

        const auto file = folder.getFile().getChildFile (BinaryData::getNamedResourceOriginalFilename (name.c_str()));

        // A new block for each file, since loadFileAsData() appends to what the block already
        // holds.
        juce::MemoryBlock generated;
        ASSERT_TRUE (file.loadFileAsData (generated)) << file.getFullPathName();
        const auto* data = static_cast<const juce::uint8*> (generated.getData());

        EXPECT_TRUE (Bytes (data, data + generated.getSize()) == getResource (name))
            << "resources/" << file.getFileName() << " differs from what the generator writes: regenerate it";
    }

    // The destructor of TemporaryFile can delete a file or an empty folder, but not a folder with
    // files in it.
    folder.getFile().deleteRecursively();
}

TEST (Pictures, PngFilesAreEightBitRgbaOfTheirSize)
{
    const struct
    {
        const char* name;
        int width, height;
    } cases[] { { "Halvorn_DriverUpdater_Icon_png", 1024, 1024 },
                { "Halvorn_DriverUpdateUtility_Background_png", 500, 395 },
                { "Halvorn_DriverUpdateUtility_Button_Hover_png", 150, 30 },
                { "Halvorn_DriverUpdateUtility_Button_Normal_png", 150, 30 },
                { "Halvorn_DriverUpdateUtility_Button_Press_png", 150, 30 },
                { "Halvorn_DriverUpdateUtility_LED_NoHardware_png", 12, 12 },
                { "Halvorn_DriverUpdateUtility_LED_WithHardware_png", 12, 12 } };

    for (const auto& c : cases)
    {
        // Only the header is looked at, not the pixel data. A name that is not in the table ends
        // here as "no PNG signature", since its bytes are empty.
        const auto header = readPngHeader (getResource (c.name));
        EXPECT_EQ (header.error, "") << c.name;
        EXPECT_EQ (header.width, c.width) << c.name;
        EXPECT_EQ (header.height, c.height) << c.name;
    }
}

//==============================================================================
TEST (Pictures, BackgroundKeepsTheLayoutsFixedPixels)
{
    const auto image = loadImage (backgroundName);
    ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (500, 395));

    // The points are gathered first and compared in one loop at the end: 6 single ones, 500 along
    // the rule, 2 x 458 on the outline's long edges and 2 x 24 on its short ones, 1470 in all.
    std::vector<std::tuple<int, int, juce::uint32>> expected {
        { 0, 0, 0xffefefef },
        { 5, 0, 0xffefefef },
        { 499, 0, 0xffefefef },
        { 0, 394, 0xffdddddd },
        { 250, 394, 0xffdddddd },
        { 499, 394, 0xffdddddd },
    };

    for (int x = 0; x < 500; ++x)
        expected.emplace_back (x, 141, 0xff00afec);

    // The outline's straight edges; its corners are rounded.
    for (int x = troughOutline.getX() + 2; x < troughOutline.getRight() - 2; ++x)
    {
        // getRight() and getBottom() lie one past the rectangle: 19 + 462 = 481 and 256 + 28 =
        // 284, so the far edges are column 480 and row 283. With two pixels left out at each end,
        // x runs from 21 to 478 and y from 258 to 281.
        expected.emplace_back (x, troughOutline.getY(), 0xff9f9f9f);
        expected.emplace_back (x, troughOutline.getBottom() - 1, 0xff9f9f9f);
    }

    for (int y = troughOutline.getY() + 2; y < troughOutline.getBottom() - 2; ++y)
    {
        expected.emplace_back (troughOutline.getX(), y, 0xff9f9f9f);
        expected.emplace_back (troughOutline.getRight() - 1, y, 0xff9f9f9f);
    }

    for (const auto& [x, y, argb] : expected)
        EXPECT_EQ (image.getPixelAt (x, y).getARGB(), argb) << "at " << x << ", " << y;
}

TEST (Pictures, BackgroundPanelIsPlainOutsideTheTrough)
{
    const auto image = loadImage (backgroundName);
    ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (500, 395));

    // Every pixel below the rule and outside the trough equals the panel's colour of its row,
    // so labels drawn there stay readable, and the trough ends exactly at its outline.
    int strayPixels = 0;

    for (int y = 143; y < 395; ++y)
    {
        // Column 0 lies left of the trough, which starts at column 19, so it gives the panel's
        // colour on every row. The colour may change from row to row, but not along one.
        const auto panel = image.getPixelAt (0, y);

        for (int x = 0; x < 500; ++x)
            if (! troughOutline.contains (x, y) && image.getPixelAt (x, y) != panel)
                if (++strayPixels <= 5)
                    ADD_FAILURE() << "pixel at " << x << ", " << y << " is not the panel's colour";
    }

    EXPECT_EQ (strayPixels, 0);

    // The trough is a little darker than the panel around it.
    for (const auto y : { 258, 270, 281 })
    {
        // Column 250 runs through the trough, and the three rows lie near its top, in its middle
        // and near its bottom.
        const auto inside = image.getPixelAt (250, y);
        const auto panel = image.getPixelAt (0, y);
        EXPECT_LT (inside.getBrightness(), panel.getBrightness()) << "row " << y;
        // The floor keeps "a little darker" from passing for a black trough: the brightest channel
        // must be above 191 of 255.
        EXPECT_GT (inside.getBrightness(), 0.75f) << "row " << y;
    }
}

TEST (Pictures, LedsAreColouredDotsOnATransparentGround)
{
    const struct
    {
        const char* name;
        bool green;
    } cases[] { { "Halvorn_DriverUpdateUtility_LED_NoHardware_png", false },
                { "Halvorn_DriverUpdateUtility_LED_WithHardware_png", true } };

    for (const auto& c : cases)
    {
        const auto image = loadImage (c.name);
        ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (12, 12)) << c.name;

        for (const auto& corner : { juce::Point<int> (0, 0), { 11, 0 }, { 0, 11 }, { 11, 11 } })
            EXPECT_EQ (image.getPixelAt (corner.x, corner.y).getAlpha(), 0) << c.name << " at " << corner.toString();

        for (const auto& centre : { juce::Point<int> (6, 6), { 5, 7 } })
        {
            const auto pixel = image.getPixelAt (centre.x, centre.y);
            // The dot's own channel must be strong and the two others under half of it. A main
            // value of 200, for example, allows at most 99 in each of the others.
            const auto main = c.green ? pixel.getGreen() : pixel.getRed();
            const auto other = c.green ? pixel.getRed() : pixel.getGreen();

            EXPECT_EQ (pixel.getAlpha(), 255) << c.name;
            EXPECT_GT (main, 150) << c.name << " at " << centre.toString();
            EXPECT_LT (other, main / 2) << c.name << " at " << centre.toString();
            EXPECT_LT (pixel.getBlue(), main / 2) << c.name << " at " << centre.toString();
        }
    }
}

//==============================================================================
TEST (Pictures, WindowsIconHoldsSixPngImages)
{
    const auto ico = getResource ("Halvorn_DriverUpdater_Icon_ico");
    ASSERT_GE (ico.size(), 6u);
    EXPECT_EQ (readLittleEndian (ico, 0, 2), 0);
    EXPECT_EQ (readLittleEndian (ico, 2, 2), 1);
    ASSERT_EQ (readLittleEndian (ico, 4, 2), 6);

    const int sizes[] { 256, 128, 64, 48, 32, 16 };
    // The pictures must follow the directory without gaps: a 6-byte header and six entries of 16
    // bytes put the first at 102, and each next one starts where the last ended.
    auto expectedOffset = 6 + 16 * 6;

    for (size_t i = 0; i < 6; ++i)
    {
        const auto entry = 6 + 16 * i;
        const auto size = sizes[i];

        // Width and height have one byte each, so 256 is stored as 0, while the smaller sizes
        // stand as they are.
        EXPECT_EQ (readLittleEndian (ico, entry, 1), size % 256) << "width of entry " << i;
        EXPECT_EQ (readLittleEndian (ico, entry + 1, 1), size % 256) << "height of entry " << i;
        EXPECT_EQ (readLittleEndian (ico, entry + 4, 2), 1) << "planes of entry " << i;
        EXPECT_EQ (readLittleEndian (ico, entry + 6, 2), 32) << "bits of entry " << i;

        const auto length = readLittleEndian (ico, entry + 8, 4);
        const auto offset = readLittleEndian (ico, entry + 12, 4);
        ASSERT_EQ (offset, expectedOffset) << "entry " << i;
        // Must hold before the slice below is taken, as iterators past the end would be undefined
        // behaviour.
        ASSERT_LE ((size_t) (offset + length), ico.size()) << "entry " << i;

        const auto header = readPngHeader (Bytes (ico.begin() + offset, ico.begin() + offset + length));
        EXPECT_EQ (header.error, "") << "entry " << i;
        EXPECT_EQ (header.width, size) << "entry " << i;
        EXPECT_EQ (header.height, size) << "entry " << i;

        expectedOffset += length;
    }

    // After the last picture the expected offset is the end of the file, so this rules out
    // trailing bytes.
    EXPECT_EQ ((size_t) expectedOffset, ico.size());
}

TEST (Pictures, AppleIconFamilyHoldsPngImagesFrom16To512)
{
    const auto icns = getResource ("Halvorn_DriverUpdater_Icon_icns");
    ASSERT_GE (icns.size(), 8u);
    EXPECT_EQ (std::string (icns.begin(), icns.begin() + 4), "icns");
    EXPECT_EQ (readBigEndian (icns, 4), icns.size());

    const std::vector<std::pair<std::string, int>> expected { { "icp4", 16 }, { "icp5", 32 }, { "icp6", 64 }, { "ic07", 128 }, { "ic08", 256 }, { "ic09", 512 } };
    std::vector<std::pair<std::string, int>> found;

    // The step is the chunk's own length, added at the end of the body. The check for at least 8
    // therefore also guarantees that the loop moves on; a length of 0 would repeat the same chunk
    // for ever.
    for (size_t position = 8; position < icns.size();)
    {
        ASSERT_LE (position + 8, icns.size());
        const auto type = std::string (icns.begin() + (long) position, icns.begin() + (long) position + 4);
        const auto length = readBigEndian (icns, position + 4);
        ASSERT_GE (length, 8u) << type;
        ASSERT_LE (position + length, icns.size()) << type;

        // The length includes the chunk's 8 bytes of type and length, so the PNG starts 8 bytes
        // in. A chunk of 1008 bytes at position 8 holds a PNG of 1000 bytes from position 16, and
        // the next chunk starts at 1016.
        const auto header = readPngHeader (Bytes (icns.begin() + (long) position + 8, icns.begin() + (long) (position + length)));
        EXPECT_EQ (header.error, "") << type;
        EXPECT_EQ (header.width, header.height) << type;
        found.emplace_back (type, header.width);

        position += length;
    }

    // Compares order as well as content, so a missing, additional or moved chunk fails here.
    EXPECT_EQ (found, expected);
}

TEST (Pictures, DesktopIconThemeHoldsTheIconFilesImages)
{
   #if JUCE_WINDOWS
    GTEST_SKIP() << "Linux only: the committed pictures are the generator's output on Linux, whose text FreeType "
                    "draws; on Windows the framework draws text through GDI";
   #endif

    const juce::TemporaryFile theme;
    const auto iconName = juce::String ("com.tarvik.HalvornFirmwareUpdater");
    const auto result = run ({ HALVORN_PICTURE_GENERATOR, "--icon-theme", theme.getFile().getFullPathName(), iconName,
                               "16", "32", "48", "64", "128", "256", "512" });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    // The desktop shows the very pictures that the Windows icon (16 to 256) and the Apple icon
    // family (512) carry.
    std::map<int, Bytes> expected;
    const auto ico = getResource ("Halvorn_DriverUpdater_Icon_ico");

    // Takes the number of entries from the header; with six, the entries start at 6, 22 and so on
    // up to 86.
    for (size_t entry = 6; entry < 6 + 16 * (size_t) readLittleEndian (ico, 4, 2); entry += 16)
    {
        const auto size = readLittleEndian (ico, entry, 1);
        const auto length = readLittleEndian (ico, entry + 8, 4);
        const auto offset = readLittleEndian (ico, entry + 12, 4);
        ASSERT_LE ((size_t) (offset + length), ico.size());
        // The stored 0 is turned back into 256, so that the map is keyed by the real size in
        // pixels.
        expected[size == 0 ? 256 : size] = Bytes (ico.begin() + offset, ico.begin() + offset + length);
    }

    const auto icns = getResource ("Halvorn_DriverUpdater_Icon_icns");

    for (size_t position = 8; position + 8 <= icns.size();)
    {
        const auto length = readBigEndian (icns, position + 4);
        ASSERT_GE (length, 8u);
        ASSERT_LE (position + length, icns.size());

        // Only the 512 pixel picture is taken from this file, since the ICO entries above supply
        // the smaller sizes.
        if (std::string (icns.begin() + (long) position, icns.begin() + (long) position + 4) == "ic09")
            expected[512] = Bytes (icns.begin() + (long) position + 8, icns.begin() + (long) (position + length));

        position += length;
    }

    for (const auto size : { 16, 32, 48, 64, 128, 256, 512 })
    {
        const auto folder = juce::String (size) + "x" + juce::String (size);
        // Each size has a folder of its own, such as 48x48/apps, with the picture in it named
        // after the icon.
        const auto file = theme.getFile().getChildFile (folder).getChildFile ("apps").getChildFile (iconName + ".png");

        juce::MemoryBlock written;
        ASSERT_TRUE (file.loadFileAsData (written)) << file.getFullPathName();
        const auto* data = static_cast<const juce::uint8*> (written.getData());
        const Bytes png (data, data + written.getSize());

        const auto header = readPngHeader (png);
        EXPECT_EQ (header.error, "") << folder;
        EXPECT_EQ (header.width, size) << folder;
        EXPECT_EQ (header.height, size) << folder;
        // If neither icon file supplied this size, the map yields empty bytes here and the
        // comparison fails.
        EXPECT_TRUE (png == expected[size]) << folder << " differs from the icon files' image of that size";
    }

    theme.getFile().deleteRecursively();
}

TEST (Pictures, DesktopIconThemeRefusesASizeThatIsNoNumber)
{
    const juce::TemporaryFile theme;
    // The first size is valid, so the refusal must come from the second, and the message has to
    // name it.
    const auto result = run ({ HALVORN_PICTURE_GENERATOR, "--icon-theme", theme.getFile().getFullPathName(), "icon", "16", "large" });
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_TRUE (result.output.contains ("not an icon size: large")) << result.output;
    theme.getFile().deleteRecursively();
}
