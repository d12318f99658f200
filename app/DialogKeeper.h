#pragma once
// The window's option dialogs (Sound, Game) are made on first use, kept while the window lives,
// and brought to the front with the live options whenever their key is pressed again.
#include "app/Unit1.h"

#include <QPointer>

template <typename Dialog>
Dialog* ShowKeptDialog(QPointer<Dialog>& kept)
{
    if (kept.isNull())
        kept = new Dialog(Form1);
    kept->ShowOptions();
    kept->show();
    kept->raise();
    kept->activateWindow();
    return kept.data();
}
