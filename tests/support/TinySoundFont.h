#pragma once
// A SoundFont 2 file of a few kilobytes, made by the test: the presets it is given, all playing one
// instrument of one short sine sample at 440 Hz. For the cases that need a SoundFont which lacks an
// instrument, or a broken one cut from a valid one.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <cmath>
#include <cstdint>
#include <vector>

struct TinyPreset {
    int bank;
    int program;
    const char* name;
};

namespace tinysoundfont {

inline void put16(QByteArray& out, unsigned value)
{
    out.append(static_cast<char>(value & 0xff));
    out.append(static_cast<char>(value >> 8 & 0xff));
}

inline void put32(QByteArray& out, std::uint32_t value)
{
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

// A name field of `size` bytes, padded with NULs.
inline void putName(QByteArray& out, const char* name, int size = 20)
{
    QByteArray field(name);
    field.resize(size, '\0');
    out.append(field);
}

inline QByteArray chunk(const char* id, const QByteArray& body)
{
    QByteArray out(id, 4);
    put32(out, static_cast<std::uint32_t>(body.size()));
    out.append(body);
    if (body.size() % 2)
        out.append('\0');
    return out;
}

inline QByteArray list(const char* type, const QByteArray& chunks)
{
    return chunk("LIST", QByteArray(type, 4) + chunks);
}

} // namespace tinysoundfont

inline QByteArray TinySoundFont(const std::vector<TinyPreset>& presets)
{
    using namespace tinysoundfont;
    constexpr std::uint32_t rate = 48000, length = 24000;   // half a second
    QByteArray samples;
    for (std::uint32_t i = 0; i < length; ++i)
        put16(samples, static_cast<unsigned>(static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 440 * i / rate))));
    samples.append(QByteArray(46 * 2, '\0'));   // the zeros that SoundFont 2 wants after a sample

    QByteArray version;
    put16(version, 2);
    put16(version, 1);
    const QByteArray info = chunk("ifil", version) + chunk("isng", QByteArray("EMU8000", 8))
                            + chunk("INAM", QByteArray("Tiny\0", 6));

    // Every preset: one zone naming instrument 0. Every list ends with its terminal record, whose
    // index is the count of records before it.
    QByteArray phdr, pbag, pmod(10, '\0'), pgen, inst, ibag, imod(10, '\0'), igen, shdr;
    const auto putPreset = [&phdr](const char* name, int program, int bank, int bag) {
        putName(phdr, name);
        put16(phdr, static_cast<unsigned>(program));
        put16(phdr, static_cast<unsigned>(bank));
        put16(phdr, static_cast<unsigned>(bag));
        phdr.append(QByteArray(12, '\0'));   // library, genre, morphology
    };
    int bag = 0;
    for (const TinyPreset& preset : presets) {
        putPreset(preset.name, preset.program, preset.bank, bag);
        put16(pbag, static_cast<unsigned>(bag));
        put16(pbag, 0);
        put16(pgen, 41);   // instrument
        put16(pgen, 0);
        ++bag;
    }
    putPreset("EOP", 0, 0, bag);
    put16(pbag, static_cast<unsigned>(bag));
    put16(pbag, 0);
    pgen.append(QByteArray(4, '\0'));

    putName(inst, "Sine");
    put16(inst, 0);
    putName(inst, "EOI");
    put16(inst, 1);
    put16(ibag, 0);
    put16(ibag, 0);
    put16(ibag, 1);
    put16(ibag, 0);
    put16(igen, 53);   // sampleID, the zone's last generator
    put16(igen, 0);
    igen.append(QByteArray(4, '\0'));

    putName(shdr, "Sine 440");
    put32(shdr, 0);
    put32(shdr, length);
    put32(shdr, 8);
    put32(shdr, length - 8);
    put32(shdr, rate);
    shdr.append(static_cast<char>(69));   // A4
    shdr.append('\0');
    put16(shdr, 0);
    put16(shdr, 1);   // mono
    putName(shdr, "EOS");
    shdr.append(QByteArray(46 - 20, '\0'));

    const QByteArray body = QByteArray("sfbk", 4) + list("INFO", info) + list("sdta", chunk("smpl", samples))
                            + list("pdta", chunk("phdr", phdr) + chunk("pbag", pbag) + chunk("pmod", pmod)
                                               + chunk("pgen", pgen) + chunk("inst", inst) + chunk("ibag", ibag)
                                               + chunk("imod", imod) + chunk("igen", igen) + chunk("shdr", shdr));
    return chunk("RIFF", body);
}

inline bool WriteTestFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}
