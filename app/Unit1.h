#pragma once
// The main window: its controls, and handlers that each make one call into the program's logic.
#include "platform/ui/Form.h"
#include "platform/ui/PaintBox.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

class TForm1 : public platform::Form {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);

    QPushButton* ButtonRun;
    QPushButton* ButtonReset;
    platform::PaintBox* PaintBox1;
    QLineEdit* EditX;
    QLineEdit* EditY;
    QPushButton* ButtonRender;
    QLabel* Label1;
    QLabel* Label2;
    QLineEdit* EditMax;
    QLabel* Label3;
    QSlider* TrackBarSpeed;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;

    void ButtonRunClick();
    void ButtonResetClick();
    void PaintBox1MouseDown(Qt::MouseButton Button, int X, int Y);
    void PaintBox1MouseMove(int X, int Y);
    void ButtonRenderClick();
    void FormPaint();
    void FormCreate();
    void TrackBarSpeedChange();
    void FormCloseQuery(bool& CanClose);
    void ShortcutSoundActivated();
    void ShortcutPosterActivated();
    // The keyboard's play head: F6 to the drawing area and back, Escape back, a cursor move there.
    void ShortcutAreaActivated();
    void ShortcutLeaveAreaActivated();
    void PaintBox1CursorMove(int X, int Y);
    void ShortcutGameActivated();

    // Keys beyond the controls (listed by F1, from app/Keys.h) and the drop of a session file.
    void ActionSaveExecute();
    void ActionSaveAsExecute();
    void ActionOpenExecute();
    void ActionExportExecute();
    void ActionKeysExecute();

signals:
    // The sound or game options changed (a session opened, the Sound dialog's Defaults): the
    // dialogs that show them follow this, and the logic knows no dialog.
    void OptionsChanged();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

extern TForm1* Form1;

// Tells whoever follows the options that they changed (TForm1::OptionsChanged).
void NotifyOptionsChanged();

// The outline of the drawing area along its outermost pixels.
void DrawFrame();
// The pointer position, relative to the drawing area, in the X and Y boxes.
void ShowPointer(int x, int y);
