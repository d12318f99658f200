/*
 * Makes the contents of the requested files, then hands them to one call that writes them
 * together. ExportFiles goes through the targets in three passes: files built in memory, posters,
 * then videos, the last two rendered into pending files that wait for the same final call.
 * Failures travel as exceptions: an ExportError carries its file's path, a plain runtime_error
 * gets the path added on the way out, and ExportInterrupted passes through unchanged. An exception
 * before the final call leaves that call unmade.
 */
#include "export/Export.h"

#include "app/Unit1.h"
#include "chaos/Chaos.h"
#include "platform/files/FileCommit.h"
#include "platform/text/OutsideText.h"
#include "sonifier/Sonifier.h"
#include "sonifier/SweepScore.h"
#include "visualizer/Visualizer.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageWriter>
#include <memory>
#include <stdexcept>

namespace {

// A type of its own lets ExportFiles tell a message that already names its file from one that
// still needs the path in front.
class ExportError : public std::runtime_error {
public:
    ExportError(const QString& path, const QString& what)
        : std::runtime_error(QStringLiteral("%1: %2").arg(platform::Escaped(path), what).toStdString())
    {
    }
};

// zlib's fastest level, as the posters use: the area is a few colours in long runs, which every
// level packs nearly alike, and level 1 takes a fifth of the default's time. Qt's PNG writer takes
// its compression as 0..100 and hands zlib value * 9 / 91, so 11 is level 1.
constexpr int PngCompressionForZlibLevel1 = 11;

} // namespace

std::optional<ExportKind> ExportKindOf(const QString& path)
{
    // The suffix is what follows the last dot, so "a.b.PNG" is a PNG; a name without one matches
    // nothing and gives nullopt.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("png"))
        return ExportKind::Png;
    if (suffix == QLatin1String("mid") || suffix == QLatin1String("midi"))
        return ExportKind::Midi;
    if (suffix == QLatin1String("wav"))
        return ExportKind::Wave;
    if (suffix == QLatin1String("mp4") || suffix == QLatin1String("webm"))
        return ExportKind::Video;
    return std::nullopt;
}

QByteArray DrawingAreaPng()
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "PNG");
    writer.setCompression(PngCompressionForZlibLevel1);
    // Reads the form's live image, so Form1 and its PaintBox1 must exist. The error names no file,
    // since ExportFiles adds the path.
    if (!writer.write(Form1->PaintBox1->image()))
        throw std::runtime_error("the image could not be encoded as PNG");
    return png;
}

void CheckSweepExport(const QString& path, int row, const QString& howToGiveRow)
{
    // An unknown row arrives as -1 and fails here, before the hit count is looked at.
    if (row < 0 || row >= GridSize)
        throw ExportError(path, QStringLiteral("no row to play: %1").arg(howToGiveRow));
    if (LargestHitCount() == 0)
        throw ExportError(path, QStringLiteral("nothing has been run since the start or the last Reset, so "
                                               "there is no sweep to play (it would fail with \"Division by zero\")"));
}

ExportInterrupted::ExportInterrupted()
    : std::runtime_error("Interrupted: no file was written")
{
}

void ExportFiles(const std::vector<ExportTarget>& targets, int row, int stepDelay, const QString& howToGiveRow,
                 const PosterRenderer& poster, const std::atomic<bool>* interrupted, const VideoRenderer& video,
                 bool videoNeedsRow)
{
    std::vector<platform::FileContents> files;
    // Owns the pending files that entries in `files` point to, so it must live until the final
    // write. Held by unique_ptr, they keep their addresses when the vector grows.
    std::vector<std::unique_ptr<platform::PendingFile>> streamed;
    const auto checkInterrupt = [interrupted] {
        // A null pointer means the caller offers no way to interrupt.
        if (interrupted && *interrupted)
            throw ExportInterrupted();
    };
    // Posters and videos are rendered straight into their files, which are put in place with the
    // others, so that none needs to fit in memory.
    const auto renderInto = [&](const ExportTarget& target, QIODevice::OpenMode mode,
                                const std::function<PosterOutcome(QIODevice&, QString*)>& render) {
        auto file = std::make_unique<platform::PendingFile>(target.path);
        if (!file->open(mode))
            throw std::runtime_error(QStringLiteral("cannot be written (%1)").arg(file->errorString()).toStdString());
        QString problem;
        const PosterOutcome outcome = render(file->device(), &problem);
        if (outcome == PosterOutcome::Cancelled)
            throw ExportInterrupted();
        if (outcome == PosterOutcome::Failed)
            throw ExportError(target.path, problem);
        // The pointer is taken before the next line moves `file` away. The contents stay empty, as
        // the data is already in the pending file.
        files.push_back({target.path, {}, file.get()});
        streamed.push_back(std::move(file));
    };
    // The files made in memory come first, so that their quick errors come before a long render;
    // then the posters, then the videos.
    for (const int pass : {0, 1, 2}) {
        for (const ExportTarget& target : targets) {
            const bool isPoster = target.kind == ExportKind::Png && poster;
            const bool isVideo = target.kind == ExportKind::Video;
            // Targets of a video, a poster and a WAV are made as WAV, poster, video. A PNG without
            // a poster renderer counts as pass 0.
            if ((isVideo ? 2 : isPoster ? 1 : 0) != pass)
                continue;
            checkInterrupt();
            // Stands outside the try, as its error names the file already. MIDI and WAV are
            // checked in pass 0, so a missing row stops the export before a poster starts.
            if (target.kind == ExportKind::Midi || target.kind == ExportKind::Wave || (isVideo && videoNeedsRow))
                CheckSweepExport(target.path, row, howToGiveRow);
            try {
                if (isPoster) {
                    renderInto(target, QIODevice::WriteOnly, [&](QIODevice& out, QString* problem) {
                        return poster(out, target.path, problem);
                    });
                    continue;
                }
                if (isVideo) {
                    // Calling an empty std::function throws bad_function_call, which is no
                    // runtime_error and would slip past the handlers below.
                    if (!video)
                        throw std::runtime_error("a video is made from the command line: zentrove SESSION --export FILE.mp4");
                    // Read back too: the MP4's index is moved in front of the data at the end.
                    renderInto(target, QIODevice::ReadWrite, [&](QIODevice& out, QString* problem) {
                        // Translates the video's outcome into the poster's, so that renderInto
                        // serves both.
                        switch (video(out, target.path, problem)) {
                        case VideoOutcome::Written: return PosterOutcome::Written;
                        case VideoOutcome::Cancelled: return PosterOutcome::Cancelled;
                        case VideoOutcome::Failed: break;
                        }
                        return PosterOutcome::Failed;
                    });
                    continue;
                }
                switch (target.kind) {
                case ExportKind::Png: files.push_back({target.path, DrawingAreaPng(), {}}); break;
                case ExportKind::Midi: files.push_back({target.path, SweepMidiFile(row, stepDelay), {}}); break;
                case ExportKind::Wave: files.push_back({target.path, SweepWave(row, stepDelay), {}}); break;
                // Videos have left by the continue above; the case keeps the switch complete.
                case ExportKind::Video: break;
                }
            } catch (const ExportInterrupted&) {
                // This and ExportError derive from runtime_error, so their handlers must come
                // before the general one, which would wrap them in a second message.
                throw;
            } catch (const ExportError&) {
                throw;   // names its file already
            } catch (const std::runtime_error& error) {
                // A failure met after the interrupt was set is reported as the interruption, not
                // as a fault of the file.
                checkInterrupt();
                throw ExportError(target.path, QString::fromUtf8(error.what()));
            }
        }
    }
    // The last look at the flag: an interrupt that comes during the write below no longer stops
    // it.
    checkInterrupt();
    QString error;
    if (!platform::writeFilesAtomically(files, &error))
        throw std::runtime_error(error.toStdString());
}
