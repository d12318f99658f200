#include "app/Keys.h"

#include "app/Unit1.h"

#include <QMessageBox>

void ShowKeys()
{
    QString rows;
    for (const KeyHelp& key : KeyTable)
        rows += QStringLiteral("<tr><td style=\"padding-right:12px\"><b>%1</b></td><td>%2</td></tr>")
                    .arg(QString::fromUtf8(key.keys).toHtmlEscaped(), QString::fromUtf8(key.does).toHtmlEscaped());
    QMessageBox box(QMessageBox::Information, QStringLiteral("Zentrove keys"),
                    QStringLiteral("<table>%1</table>").arg(rows), QMessageBox::Ok, Form1);
    box.setTextFormat(Qt::RichText);
    box.exec();
}
