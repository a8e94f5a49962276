// Asks a top-level window, found by its exact title, to repaint itself now:
//     HalvornRedrawWindow.exe "TITLE"
//
// The framework paints what it has queued on the display's vertical blanks, which it waits for
// through DXGI. Wine does not deliver them (IDXGIOutput::WaitForVBlank fails there), so under
// Wine a window keeps its first frame until something else makes it paint. The window-level
// tests run this before they read a window's pixels: the window then paints its whole current
// state with its own code, as a vertical blank would have made it do.

#include <windows.h>

#include <cstdio>
#include <string>

int wmain (int argc, wchar_t** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: HalvornRedrawWindow TITLE\n");
        return 2;
    }

    const auto window = FindWindowW (nullptr, argv[1]);

    if (window == nullptr)
    {
        std::fprintf (stderr, "no window of that title\n");
        return 1;
    }

    RedrawWindow (window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    return 0;
}
