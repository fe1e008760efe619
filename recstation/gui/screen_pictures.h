// The main screen's pictures by number. A picture comes from the resource
// module ("BITMAP" entries) when it holds one; otherwise the screen draws its
// own: the background, the logo, the state lamp, the tool-bar and side
// icons, the layout lamp and the camera buttons (by camera and kind), each as
// the strip of state images its button expects, on the transparent colour
// $4242 so that "clear glyph" buttons show the background through.
#pragma once
#include <QImage>

namespace rec::gui {

inline constexpr QRgb kClearGlyphColour = 0xFF424200;  // $004242 (blue 0, green $42, red $42)

// The picture with that number; size is the button's (images of a strip are
// drawn this size) and count the number of state images wanted.
QImage ScreenPicture(int number, QSize size = QSize(), int count = 4);
// Only the drawn picture (the resource module is not asked).
QImage DrawnPicture(int number, QSize size, int count);

}  // namespace rec::gui
