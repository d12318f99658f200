#pragma once
// What assistive technology sees of the window layer's own widgets: a top-level Form is a
// window with its title, a PaintBox a canvas whose description is asked for afresh. For Form
// and PaintBox alone; the rest of the program sees it through their API.
class QWidget;

namespace platform::accessibility {

// Has assistive technology see Forms and PaintBoxes as what they are. Their constructors call
// it first: an object's accessible interface is made once, when first asked for, which may be
// while the window is still being built.
void install();

// Tells assistive technology that what `widget` describes has changed.
void tellDescriptionChanged(QWidget* widget);

} // namespace platform::accessibility
