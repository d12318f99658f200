/*
 * Shows the chaos game's options in a window that stays open beside the drawing, and passes each
 * edit on to be recorded. The live options are held outside the dialog: ShowOptions, ShowVertices
 * and ShowTable copy them into the widgets, and the edit handlers send changes back through the
 * ...AndRecord functions. Filling a widget emits the same signals as a user's edit, so showing_ is
 * set during a fill and the handlers for edits return early on it. Several handlers redraw after
 * recording, whether or not the edit was accepted, so the widgets fall back to what is really in
 * force.
 */
#include "app/GameDialog.h"

#include "app/DialogKeeper.h"
#include "app/Unit1.h"
#include "chaos/Chaos.h"
#include "platform/ui/Application.h"
#include "platform/text/OutsideText.h"
#include "session/Session.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cmath>

namespace {

// Turns null by itself when the dialog is destroyed, for instance along with its parent Form1, so
// the next ShowGameDialog makes a new one.
QPointer<TGameDialog> TheGameDialog;

// What each rule does, as the list shows it; the name is the one files and the command line use.
const char* const RuleDescriptions[VertexRuleCount] = {
    "any vertex",
    "never the same vertex twice in a row",
    "never the vertex placed after the last one",
    "never a neighbour of the last vertex",
};

// The Rule list: the four rules, then the table presets, then the custom table, which only edits
// of the grid choose.
constexpr int MemoryRuleRows = 2;
// Index of the last row in the Rule list. With four rules, rows 0 to 3 are the rules, 4 and 5 the
// table presets and 6 the custom table. ShowOptions and RuleChange both count on this layout.
int CustomTableRow()
{
    return VertexRuleCount + MemoryRuleRows;
}

// Text for screen readers. Vertices count from 0 in the code and from 1 on screen, so next = 2
// reads as 3.
QString CellName(int q, int p, int next, bool allowed)
{
    return QStringLiteral("%1, %2 %3").arg(FollowRowName(q, p)).arg(next + 1).arg(allowed ? QStringLiteral("allowed") : QStringLiteral("not allowed"));
}

QPushButton* Preset(QWidget* parent, const QString& text, const QString& accessibleName)
{
    auto* button = new QPushButton(text, parent);
    button->setAccessibleName(accessibleName);
    // Enter finishes a typed ratio; it must not press a button.
    button->setAutoDefault(false);
    return button;
}

} // namespace

// Builds the widgets, lays them out, and only then connects the signals. Adding the first combo
// item or setting a start value would otherwise reach the handlers and record changes that nobody
// made.
TGameDialog::TGameDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Game"));
    setModal(false);

    SpinRatio = new QDoubleSpinBox(this);
    // Comes before the range and the values, because the box rounds them to its number of
    // decimals; with the default of two, 0.6667 would become 0.67.
    SpinRatio->setDecimals(4);
    // Ratios are kept as whole numbers in units of 1/RatioScale. The cast to double prevents an
    // integer division, which would cut the limits down to whole numbers.
    SpinRatio->setRange(MinJumpRatio / double(RatioScale), MaxJumpRatio / double(RatioScale));
    SpinRatio->setSingleStep(0.01);
    // A typed ratio counts when it is complete (Enter, or focus elsewhere).
    SpinRatio->setKeyboardTracking(false);
    SpinRatio->setAccessibleName(QStringLiteral("Ratio"));
    SpinRatio->setAccessibleDescription(QStringLiteral("How far the point moves toward the chosen vertex, 0.01 to 1.99; "
                                                       "above 1 past it"));
    ButtonHalfway = Preset(this, QStringLiteral("&Halfway 0.5"), QStringLiteral("Ratio halfway, 0.5"));
    ButtonTwoThirds = Preset(this, QStringLiteral("&Two thirds 0.6667"), QStringLiteral("Ratio two thirds, 0.6667"));
    ButtonGolden = Preset(this, QStringLiteral("&Golden 0.618"), QStringLiteral("Ratio golden, 0.618"));
    ComboRule = new QComboBox(this);
    // Rows follow the enum's values, so a row number can be cast to a VertexRule and back.
    for (int i = 0; i < VertexRuleCount; ++i)
        ComboRule->addItem(QStringLiteral("%1: %2").arg(VertexRuleName(static_cast<VertexRule>(i)),
                                                      QLatin1String(RuleDescriptions[i])));
    // Presets with an empty `published` belong in this list, the others in the maps list below.
    // The number that passes here has to equal MemoryRuleRows and their order has to match the
    // names in RuleChange, or the rows after them shift.
    for (const GamePreset& preset : GamePresets())
        if (preset.published.empty())
            ComboRule->addItem(QStringLiteral("%1: %2").arg(QLatin1String(preset.name), QString::fromUtf8(preset.description)));
    ComboRule->addItem(QStringLiteral("custom: the table below, as edited"));
    ComboRule->setAccessibleName(QStringLiteral("Rule"));
    SpinPolygon = new QSpinBox(this);
    SpinPolygon->setRange(MinPolygonVertices, MaxVertices);
    SpinPolygon->setValue(5);
    SpinPolygon->setSuffix(QStringLiteral(" vertices"));
    SpinPolygon->setAccessibleName(QStringLiteral("Regular polygon's vertices"));
    ButtonPlace = Preset(this, QStringLiteral("P&lace"), QStringLiteral("Place the regular polygon"));
    ComboMaps = new QComboBox(this);
    // The item shows the description but carries the preset's name as its data, which
    // ButtonPlaceMapsClick uses to find the preset again.
    for (const GamePreset& preset : GamePresets())
        if (!preset.published.empty())
            ComboMaps->addItem(QString::fromUtf8(preset.description), QLatin1String(preset.name));
    ComboMaps->setAccessibleName(QStringLiteral("Affine maps preset"));
    ButtonPlaceMaps = Preset(this, QStringLiteral("Place &maps"), QStringLiteral("Place the maps, in place of the vertices"));

    // VertexEdited goes by these column numbers: 0 is only shown, 1 is the weight and 2 the ratio.
    TableVertices = new QTableWidget(0, 3, this);
    TableVertices->setHorizontalHeaderLabels({QStringLiteral("Vertex"), QStringLiteral("Weight"), QStringLiteral("Ratio")});
    TableVertices->verticalHeader()->hide();
    TableVertices->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    TableVertices->setAccessibleName(QStringLiteral("Vertices"));
    TableVertices->setAccessibleDescription(QStringLiteral("Each vertex's weight, how often it is chosen beside the "
                                                           "others, and its own ratio; an empty ratio is the game's"));
    TableFollow = new QTableWidget(this);
    TableFollow->setAccessibleName(QStringLiteral("Which vertex may follow which"));
    TableFollow->setAccessibleDescription(QStringLiteral("A row for the last vertex chosen, a column for the next; "
                                                         "Space allows or forbids it"));
    TableFollow->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    CheckTwoBack = new QCheckBox(QStringLiteral("Rows for the last &two vertices"), this);
    CheckTwoBack->setAccessibleName(QStringLiteral("Rows for the last two vertices"));

    auto* buttons = new QDialogButtonBox(this);
    ButtonClose = buttons->addButton(QDialogButtonBox::Close);
    ButtonClose->setAutoDefault(false);
    ButtonClose->setAccessibleName(QStringLiteral("Close"));

    auto* ratioLabel = new QLabel(QStringLiteral("&Ratio"), this);
    ratioLabel->setBuddy(SpinRatio);
    auto* ruleLabel = new QLabel(QStringLiteral("R&ule"), this);
    ruleLabel->setBuddy(ComboRule);
    auto* polygonLabel = new QLabel(QStringLiteral("Regular &polygon"), this);
    polygonLabel->setBuddy(SpinPolygon);
    auto* presets = new QHBoxLayout;
    presets->addWidget(ButtonHalfway);
    presets->addWidget(ButtonTwoThirds);
    presets->addWidget(ButtonGolden);
    auto* polygon = new QHBoxLayout;
    polygon->addWidget(SpinPolygon, 1);
    polygon->addWidget(ButtonPlace);
    auto* mapsLabel = new QLabel(QStringLiteral("Affine m&aps"), this);
    mapsLabel->setBuddy(ComboMaps);
    auto* maps = new QHBoxLayout;
    maps->addWidget(ComboMaps, 1);
    maps->addWidget(ButtonPlaceMaps);
    auto* gamePage = new QWidget(this);
    auto* form = new QFormLayout(gamePage);
    form->addRow(ratioLabel, SpinRatio);
    form->addRow(QString(), presets);
    form->addRow(ruleLabel, ComboRule);
    form->addRow(polygonLabel, polygon);
    form->addRow(mapsLabel, maps);
    auto* tablePage = new QWidget(this);
    auto* table = new QVBoxLayout(tablePage);
    table->addWidget(CheckTwoBack);
    table->addWidget(TableFollow);
    auto* tabs = new QTabWidget(this);
    tabs->setAccessibleName(QStringLiteral("Game options"));
    tabs->addTab(gamePage, QStringLiteral("&Game"));
    tabs->addTab(TableVertices, QStringLiteral("&Vertices"));
    tabs->addTab(tablePage, QStringLiteral("&Which follows which"));
    auto* whole = new QVBoxLayout(this);
    whole->addWidget(tabs);
    whole->addWidget(new QLabel(QStringLiteral("A change applies from the next Run."), this));
    whole->addWidget(buttons);

    connect(SpinRatio, &QDoubleSpinBox::valueChanged, this, &TGameDialog::RatioChange);
    // The ratio buttons only set the box, whose valueChanged then records through RatioChange.
    // Pressing one whose value is already shown emits nothing and records nothing.
    connect(ButtonHalfway, &QPushButton::clicked, this, [this] { SpinRatio->setValue(0.5); });
    connect(ButtonTwoThirds, &QPushButton::clicked, this, [this] { SpinRatio->setValue(0.6667); });
    connect(ButtonGolden, &QPushButton::clicked, this, [this] { SpinRatio->setValue(0.618); });
    connect(ComboRule, &QComboBox::currentIndexChanged, this, &TGameDialog::RuleChange);
    connect(ButtonPlace, &QPushButton::clicked, this, &TGameDialog::ButtonPlaceClick);
    connect(ButtonPlaceMaps, &QPushButton::clicked, this, &TGameDialog::ButtonPlaceMapsClick);
    connect(TableVertices, &QTableWidget::itemChanged, this, &TGameDialog::VertexEdited);
    connect(TableFollow, &QTableWidget::itemChanged, this, &TGameDialog::FollowEdited);
    connect(CheckTwoBack, &QCheckBox::toggled, this, [this] { ShowTable(); });
    connect(ButtonClose, &QPushButton::clicked, this, &QDialog::close);
    // After the options changed elsewhere (a session opened), it shows them.
    connect(Form1, &TForm1::OptionsChanged, this, &TGameDialog::ShowOptions);

    ShowOptions();
}

void TGameDialog::ShowOptions()
{
    // Without this, setValue and setCurrentIndex below would call RatioChange and RuleChange, and
    // merely showing the options would record them as edits.
    showing_ = true;
    SpinRatio->setValue(JumpRatio / double(RatioScale));
    // Position among the table presets: 0 for NotNeighbourAfterSame, 1 for the other. It has to
    // agree with the names RuleChange picks by row.
    const int memoryRow = ChosenSlots.memory == MemoryRule::NotNeighbourAfterSame ? 0 : 1;
    // A custom table wins over a memory rule, and a memory rule over the plain rule. With four
    // rules, NotNeighbourAfterSame selects row 4 + 0 = 4.
    ComboRule->setCurrentIndex(ChosenSlots.customTable               ? CustomTableRow()
                               : ChosenSlots.memory != MemoryRule::None ? VertexRuleCount + memoryRow
                                                                        : static_cast<int>(ChosenRule));
    // Cleared before the two calls below, because each of them sets and clears the flag itself; it
    // is a plain bool and does not nest.
    showing_ = false;
    ShowVertices();
    ShowTable();
}

void TGameDialog::ShowVertices()
{
    showing_ = true;
    // Remembered because the cells are replaced below, and a redraw after an edit should not lose
    // the keyboard's place.
    const int currentRow = TableVertices->currentRow(), currentColumn = TableVertices->currentColumn();
    TableVertices->setRowCount(VertexCount);
    for (int i = 0; i < VertexCount; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        const bool map = ChosenSlots.isMap[slot];
        auto* where = new QTableWidgetItem(map ? QStringLiteral("%1: map, fixed point (%2, %3)").arg(i + 1).arg(VertexX[i]).arg(VertexY[i])
                                               : QStringLiteral("%1: (%2, %3)").arg(i + 1).arg(VertexX[i]).arg(VertexY[i]));
        where->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        // The table owns its items and deletes the one it had in this cell, so pointers to old
        // items are dead after a redraw.
        TableVertices->setItem(i, 0, where);
        auto* weight = new QTableWidgetItem(WeightText(ChosenSlots.weight[slot]));
        weight->setData(Qt::AccessibleTextRole, QStringLiteral("Vertex %1's weight %2").arg(i + 1).arg(weight->text()));
        TableVertices->setItem(i, 1, weight);
        // 0 means that the vertex has no ratio of its own and uses the game's; it is shown as an
        // empty cell, and VertexEdited turns an empty cell back into 0.
        const int ratio = ChosenSlots.ratio[slot];
        auto* ownRatio = new QTableWidgetItem(map ? QStringLiteral("its map's") : ratio == 0 ? QString() : RatioText(ratio));
        ownRatio->setData(Qt::AccessibleTextRole, map ? QStringLiteral("Vertex %1 moves by its map").arg(i + 1)
                                                      : QStringLiteral("Vertex %1's ratio %2").arg(i + 1).arg(ratio == 0 ? QStringLiteral("the game's") : ownRatio->text()));
        // A map's movement does not come from a ratio, so this cell can be selected but not
        // edited.
        if (map)
            ownRatio->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        TableVertices->setItem(i, 2, ownRatio);
    }
    // Restored only if the row still exists: with the cursor in row 4 and the vertices reduced
    // from 5 to 3, it is left alone. Both values are -1 when no cell was current.
    if (currentRow >= 0 && currentRow < VertexCount && currentColumn >= 0)
        TableVertices->setCurrentCell(currentRow, currentColumn);
    showing_ = false;
}

void TGameDialog::ShowTable()
{
    showing_ = true;
    const int n = VertexCount;
    // Works out one table from the slots and the rule, so the grid shows what is allowed even when
    // a named rule and not a custom table is in force.
    const FollowTable table = EffectiveTable(ChosenSlots, ChosenRule, n);
    // A table that looks two jumps back needs its extra rows, so the box is ticked again even if
    // the user has just cleared it. The blocker keeps that tick from calling ShowTable a second
    // time from within itself.
    if (table.twoBack && !CheckTwoBack->isChecked()) {
        const QSignalBlocker blocker(CheckTwoBack);
        CheckTwoBack->setChecked(true);
    }
    const bool twoBack = CheckTwoBack->isChecked();
    // The keyboard's place in the grid stays where it was.
    const int currentRow = TableFollow->currentRow(), currentColumn = TableFollow->currentColumn();
    // Removes the header texts along with the cells, which is why both sets of labels are written
    // again below.
    TableFollow->clear();
    TableFollow->setColumnCount(n);
    // One row for each last vertex, then one for each pair: 3 vertices give 3 + 9 = 12 rows.
    TableFollow->setRowCount(twoBack ? n + n * n : n);
    QStringList columns;
    for (int next = 0; next < n; ++next)
        columns << QString::number(next + 1);
    TableFollow->setHorizontalHeaderLabels(columns);
    QStringList rows;
    for (int row = 0; row < TableFollow->rowCount(); ++row) {
        // The rows of one jump back first, then those of two.
        const int q = row < n ? -1 : (row - n) / n;
        // For n = 3, row 2 gives q = -1, p = 2, where -1 marks a row that looks one jump back. Row
        // 7 gives q = (7 - 3) / 3 = 1 and p = 4 % 3 = 1, and the last row, 11, gives q = 2, p = 2.
        const int p = row < n ? row : (row - n) % n;
        rows << FollowRowName(q, p);
        const std::uint32_t allowed = AllowedAfter(table, q, p);
        for (int next = 0; next < n; ++next) {
            // Bit `next` of the mask stands for that vertex, so binary 101 ticks the columns
            // headed 1 and 3.
            const bool on = (allowed >> next) & 1u;
            auto* cell = new QTableWidgetItem;
            cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            cell->setCheckState(on ? Qt::Checked : Qt::Unchecked);
            cell->setData(Qt::AccessibleTextRole, CellName(q, p, next, on));
            // Each cell carries its q and p, so FollowEdited can read them back without repeating
            // the row arithmetic.
            cell->setData(Qt::UserRole, QVariant::fromValue(QPoint(q, p)));
            TableFollow->setItem(row, next, cell);
        }
    }
    TableFollow->setVerticalHeaderLabels(rows);
    if (currentRow >= 0 && currentRow < TableFollow->rowCount() && currentColumn >= 0 && currentColumn < n)
        TableFollow->setCurrentCell(currentRow, currentColumn);
    showing_ = false;
}

void TGameDialog::RatioChange(double value)
{
    // Rounded, not cut off, since a decimal such as 0.6667 has no exact double and its product can
    // fall just below the whole number meant.
    if (!showing_)
        ChangeRatioAndRecord(static_cast<int>(std::lround(value * RatioScale)));
}

void TGameDialog::RuleChange(int index)
{
    if (showing_)
        return;
    // With four rules, index 2 records the third rule, 4 and 5 apply the two presets, and 6
    // records nothing. The result of GamePresetNamed is dereferenced unchecked, so both names here
    // must exist among the presets.
    if (index < VertexRuleCount)
        ChangeRuleAndRecord(static_cast<VertexRule>(index));
    else if (index < CustomTableRow())
        ApplyPresetAndRecord(*GamePresetNamed(QLatin1String(index == VertexRuleCount ? "not-neighbour-after-same" : "not-before-last")));
    // The custom table is chosen by editing the grid; choosing it from the list keeps what is in force.
    ShowOptions();
}

void TGameDialog::ButtonPlaceMapsClick()
{
    ApplyPresetAndRecord(*GamePresetNamed(ComboMaps->currentData().toString()));
    ShowOptions();
}

void TGameDialog::VertexEdited(QTableWidgetItem* item)
{
    if (showing_ || item->column() == 0)
        return;
    // The slot and text are copied out first, because the redraw at the end deletes the item that
    // was handed in.
    const int slot = item->row();
    const QString text = item->text().trimmed();
    if (item->column() == 1) {
        const std::optional<int> weight = ParseWeight(text);
        if (weight)
            ChangeWeightAndRecord(slot, *weight);
        else
            platform::Application::showError(QStringLiteral("%1 is no weight: %2.").arg(platform::Quoted(text), WeightRange()));
    } else {
        // An empty cell is a valid entry here and becomes 0, the game's ratio; for a weight, empty
        // text goes to ParseWeight like other input.
        const std::optional<int> ratio = text.isEmpty() ? std::optional<int>(0) : ParseJumpRatio(text);
        if (ratio)
            ChangeSlotRatioAndRecord(slot, *ratio);
        else
            platform::Application::showError(QStringLiteral("%1 is no ratio: %2; leave it empty for the game's.")
                                                 .arg(platform::Quoted(text), JumpRatioRange()));
    }
    // Runs after a refusal as well: the mistyped text gives way to the value in force, and an
    // accepted one appears in its standard form.
    ShowVertices();
}

void TGameDialog::FollowEdited(QTableWidgetItem* item)
{
    if (showing_)
        return;
    // x is q and y is p, as ShowTable stored them.
    const QPoint row = item->data(Qt::UserRole).toPoint();
    // The mask is built anew from the whole row, not by flipping one bit, so it matches what the
    // grid shows.
    std::uint32_t allowed = 0;
    for (int next = 0; next < TableFollow->columnCount(); ++next)
        if (TableFollow->item(item->row(), next)->checkState() == Qt::Checked)
            allowed |= 1u << next;
    // The slots beyond those placed keep what they allowed.
    const FollowTable table = EffectiveTable(ChosenSlots, ChosenRule, VertexCount);
    // With 3 vertices, (1 << 3) - 1 is 7, so bits 0 to 2 come from the grid and bits 3 and up from
    // the table in force.
    allowed |= AllowedAfter(table, row.x(), row.y()) & ~((1u << VertexCount) - 1);
    try {
        // When no placed vertex is left ticked, 0 is passed on. Otherwise the kept bits of the
        // higher slots would make the row look as if it still allowed something: 11000 & 111 is 0,
        // though the mask itself is not.
        SetFollowRowAndRecord(row.x(), row.y(), allowed & ((1u << VertexCount) - 1) ? allowed : 0);
    } catch (const std::exception& error) {
        platform::Application::showError(QString::fromUtf8(error.what()));
    }
    // Redraws everything and not just the grid, because an edit can also change which row of the
    // Rule list is in force. After an error it brings back the old ticks.
    ShowOptions();
}

void TGameDialog::ButtonPlaceClick()
{
    // Placing can throw, and as this runs as a slot the error is shown here and does not travel
    // into Qt's event loop.
    try {
        PlacePolygonAndRecord(SpinPolygon->value());
    } catch (const std::exception& error) {
        platform::Application::showError(QString::fromUtf8(error.what()));
    }
}

void ShowGameDialog()
{
    ShowKeptDialog(TheGameDialog);
}

// Null until ShowGameDialog has first run, and again once the dialog has been destroyed, so
// callers have to check.
TGameDialog* GameDialog()
{
    return TheGameDialog.data();
}
