/*
 * Serves two tables: BindKeys turns each row of KeyTable into a live shortcut, and ShowKeys lists
 * those rows, followed by AreaKeyTable's, in one box. The rows of AreaKeyTable are text alone, so
 * changing one alters the help and not what a key does.
 */
#include "app/Keys.h"

#include "platform/ui/Application.h"

#include <QKeySequence>
#include <QMessageBox>
#include <QShortcut>

QString KeyName(const KeyBinding& key)
{
    return QKeySequence(key.keys).toString(QKeySequence::NativeText);
}

void BindKeys(TForm1* window)
{
    // Each shortcut is a child of the window and is deleted with it. Call this once for a window:
    // a second shortcut on the same key makes Qt report it as ambiguous instead of activated.
    for (const KeyBinding& key : KeyTable)
        QObject::connect(new QShortcut(QKeySequence(key.keys), window), &QShortcut::activated, window,
                         platform::Guarded(window, key.handler));
}

void ShowKeys()
{
    QString rows;
    for (const KeyBinding& key : KeyTable)
        rows += QStringLiteral("<tr><td style=\"padding-right:12px\"><b>%1</b></td><td>%2</td></tr>")
                    .arg(KeyName(key).toHtmlEscaped(), QString::fromUtf8(key.does).toHtmlEscaped());
    for (const AreaKeyHelp& key : AreaKeyTable)
        rows += QStringLiteral("<tr><td style=\"padding-right:12px\"><b>%1</b></td><td>%2</td></tr>")
                    .arg(QString::fromUtf8(key.keys).toHtmlEscaped(), QString::fromUtf8(key.does).toHtmlEscaped());
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Zentrove keys"),
                                QStringLiteral("<table>%1</table>").arg(rows), QMessageBox::Ok, Form1);
    box->setTextFormat(Qt::RichText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open(), not exec(): a sweep playing in the window goes on while the keys are read.
    box->open();
}
