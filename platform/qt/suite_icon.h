// The suite's icon: two folders, yellow and blue, with an arrow each way between them. One
// drawing for the windows' icon and for the icon files that the package installs.
#pragma once

class QPainter;

namespace kestrand::desktop {

// Paints the icon into the square (0, 0, size, size) of painter's device, which starts out
// transparent. Up to 32 pixels a plainer drawing on whole pixels keeps it sharp.
void PaintSuiteIcon(QPainter& painter, int size);

}  // namespace kestrand::desktop
