// A process that exports a poster of a fixed triangle the way the command line does, so that the
// tests can interrupt it: poster_export FILE --size N [--points P] [--density D] [--threads T].
#include "app/CommandLine.h"
#include "chaos/Chaos.h"
#include "platform/files/FileCommit.h"
#include "platform/files/Interrupt.h"
#include "poster/Poster.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

// Turns the options into a poster job, puts the triangle into the shared vertex arrays and has
// ExportPoster write to a pending file, committed only once the export has succeeded. It returns 2
// when the job or the number of files is refused, 1 when the export is cancelled or fails, and 0
// once the commit succeeds.
int main(int argc, char** argv)
{
    const QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    AddOptions(parser);
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("The PNG to write."));
    parser.process(app);
    QString error;
    const std::optional<PosterJob> request = PosterRequestFromCommandLine(parser, &error);
    if (!request || parser.positionalArguments().size() != 1) {
        QTextStream(stderr) << "poster_export: " << error << '\n';
        return 2;
    }
    constexpr int x[] = {250, 20, 480};
    constexpr int y[] = {20, 480, 480};
    for (int i = 0; i < 3; ++i) {
        VertexX[i] = x[i];
        VertexY[i] = y[i];
    }
    VertexCount = 3;
    // Must outlive the export: the test sends its signal once the process has a handler for it,
    // and expects a normal exit with status 1.
    const platform::InterruptCancels interruptCancels;
    const QString file = parser.positionalArguments().first();
    platform::PendingFile out(file);
    if (!out.open()) {
        QTextStream(stderr) << "poster_export: " << out.errorString() << '\n';
        return 1;
    }
    const PosterOutcome outcome = ExportPoster(*request, out.device(), file, &error);
    if (outcome == PosterOutcome::Cancelled) {
        QTextStream(stderr) << "poster_export: Interrupted: " << QFileInfo(file).fileName() << " was not written.\n";
        return 1;
    }
    // A failed export short-circuits past commit(), so a partial picture is never committed.
    if (outcome == PosterOutcome::Failed || !out.commit()) {
        // An empty error here means that the commit failed, so the reason comes from the file.
        QTextStream(stderr) << "poster_export: " << (error.isEmpty() ? out.errorString() : error) << '\n';
        return 1;
    }
    return 0;
}
