#pragma once
// The "Game" dialog: the jump ratio, the vertex rule or a table preset, a regular polygon or a
// map preset to place; the vertices' weights and ratios of their own; and the table of which
// vertex may follow which, a grid of check boxes. A change applies from the next Run and wipes
// nothing (a map preset starts afresh, as Reset). Non-modal, so a row can play while it is open.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

class TGameDialog : public QDialog {
    Q_OBJECT
public:
    explicit TGameDialog(QWidget* parent = nullptr);

    QDoubleSpinBox* SpinRatio;
    QPushButton* ButtonHalfway;
    QPushButton* ButtonTwoThirds;
    QPushButton* ButtonGolden;
    QComboBox* ComboRule;
    QSpinBox* SpinPolygon;
    QPushButton* ButtonPlace;
    QComboBox* ComboMaps;
    QPushButton* ButtonPlaceMaps;
    // A row a vertex: where it is (or its map's fixed point), its weight and its ratio (empty for
    // the game's), the last two editable.
    QTableWidget* TableVertices;
    // Rows "after P" (with CheckTwoBack also "after Q, P"), a column a vertex, checked where it may follow.
    QTableWidget* TableFollow;
    QCheckBox* CheckTwoBack;
    QPushButton* ButtonClose;

    // The controls set from the live options.
    void ShowOptions();

private:
    void RatioChange(double value);
    void RuleChange(int index);
    void ButtonPlaceClick();
    void ButtonPlaceMapsClick();
    void VertexEdited(QTableWidgetItem* item);
    void FollowEdited(QTableWidgetItem* item);
    void ShowVertices();
    void ShowTable();
    bool showing_ = false;
};

// Ctrl+G in the main window: shows the dialog (made on first use) with the live options.
void ShowGameDialog();
TGameDialog* GameDialog();
