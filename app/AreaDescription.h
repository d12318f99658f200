#pragma once
// The window without sight: the keyboard's way to the drawing area and back, and what assistive
// technology hears of the area and the slider.
#include <QString>

// F6: the keyboard goes to the drawing area, or from it back to Run.
void ToggleDrawingAreaFocus();
void LeaveDrawingArea();
// What a screen reader hears of the drawing area: the cursor's cell and its landings while the area
// has the focus, the row a sweep plays or has played, the vertices, and whether the area shows the
// landings or the heat map with its maximum.
QString DescribeDrawingArea();
// Tells assistive technology of what changed since the window last waited for input.
void AnnounceWindowChanges();
// The slider's position as the play head's delay: "60 ms a column".
void DescribeSpeed();
// Once a sweep has ended, the description says which row it played until the cursor moves on.
void ForgetPlayedRow();
