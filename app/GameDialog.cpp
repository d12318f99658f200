#include "app/GameDialog.h"

#include "app/DialogKeeper.h"
#include "app/Unit1.h"
#include "chaos/Chaos.h"
#include "platform/ui/Application.h"
#include "session/Session.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <cmath>

namespace {

QPointer<TGameDialog> TheGameDialog;

// What each rule does, as the list shows it; the name is the one files and the command line use.
const char* const RuleDescriptions[VertexRuleCount] = {
    "any vertex",
    "never the same vertex twice in a row",
    "never the vertex placed after the last one",
    "never a neighbour of the last vertex",
};

QPushButton* Preset(QWidget* parent, const QString& text, const QString& accessibleName)
{
    auto* button = new QPushButton(text, parent);
    button->setAccessibleName(accessibleName);
    // Enter finishes a typed ratio; it must not press a button.
    button->setAutoDefault(false);
    return button;
}

} // namespace

TGameDialog::TGameDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Game"));
    setModal(false);

    SpinRatio = new QDoubleSpinBox(this);
    SpinRatio->setDecimals(4);
    SpinRatio->setRange(MinJumpRatio / double(RatioScale), MaxJumpRatio / double(RatioScale));
    SpinRatio->setSingleStep(0.01);
    // A typed ratio counts when it is complete (Enter, or focus elsewhere).
    SpinRatio->setKeyboardTracking(false);
    SpinRatio->setAccessibleName(QStringLiteral("Ratio"));
    SpinRatio->setAccessibleDescription(QStringLiteral("How far the point moves toward the chosen vertex, 0.01 to 0.99"));
    ButtonHalfway = Preset(this, QStringLiteral("&Halfway 0.5"), QStringLiteral("Ratio halfway, 0.5"));
    ButtonTwoThirds = Preset(this, QStringLiteral("&Two thirds 0.6667"), QStringLiteral("Ratio two thirds, 0.6667"));
    ButtonGolden = Preset(this, QStringLiteral("&Golden 0.618"), QStringLiteral("Ratio golden, 0.618"));
    ComboRule = new QComboBox(this);
    for (int i = 0; i < VertexRuleCount; ++i)
        ComboRule->addItem(QStringLiteral("%1: %2").arg(VertexRuleName(static_cast<VertexRule>(i)),
                                                      QLatin1String(RuleDescriptions[i])));
    ComboRule->setAccessibleName(QStringLiteral("Rule"));
    SpinPolygon = new QSpinBox(this);
    SpinPolygon->setRange(MinPolygonVertices, MaxVertices);
    SpinPolygon->setValue(5);
    SpinPolygon->setSuffix(QStringLiteral(" vertices"));
    SpinPolygon->setAccessibleName(QStringLiteral("Regular polygon's vertices"));
    ButtonPlace = Preset(this, QStringLiteral("P&lace"), QStringLiteral("Place the regular polygon"));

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
    auto* form = new QFormLayout(this);
    form->addRow(ratioLabel, SpinRatio);
    form->addRow(QString(), presets);
    form->addRow(ruleLabel, ComboRule);
    form->addRow(polygonLabel, polygon);
    form->addRow(new QLabel(QStringLiteral("A change applies from the next Run."), this));
    form->addRow(buttons);

    connect(SpinRatio, &QDoubleSpinBox::valueChanged, this, &TGameDialog::RatioChange);
    connect(ButtonHalfway, &QPushButton::clicked, this, [this] { SpinRatio->setValue(0.5); });
    connect(ButtonTwoThirds, &QPushButton::clicked, this, [this] { SpinRatio->setValue(0.6667); });
    connect(ButtonGolden, &QPushButton::clicked, this, [this] { SpinRatio->setValue(0.618); });
    connect(ComboRule, &QComboBox::currentIndexChanged, this, &TGameDialog::RuleChange);
    connect(ButtonPlace, &QPushButton::clicked, this, &TGameDialog::ButtonPlaceClick);
    connect(ButtonClose, &QPushButton::clicked, this, &QDialog::close);
    // After the options changed elsewhere (a session opened), it shows them.
    connect(Form1, &TForm1::OptionsChanged, this, &TGameDialog::ShowOptions);

    ShowOptions();
}

void TGameDialog::ShowOptions()
{
    showing_ = true;
    SpinRatio->setValue(JumpRatio / double(RatioScale));
    ComboRule->setCurrentIndex(static_cast<int>(ChosenRule));
    showing_ = false;
}

void TGameDialog::RatioChange(double value)
{
    if (!showing_)
        ChangeRatioAndRecord(static_cast<int>(std::lround(value * RatioScale)));
}

void TGameDialog::RuleChange(int index)
{
    if (!showing_)
        ChangeRuleAndRecord(static_cast<VertexRule>(index));
}

void TGameDialog::ButtonPlaceClick()
{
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

TGameDialog* GameDialog()
{
    return TheGameDialog.data();
}
