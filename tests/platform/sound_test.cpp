/*
 * Qt Test cases for the audio side of the platform layer: the file player reached through
 * player(), the PC-speaker thread t_beepthread and the looping t_event_sound. A WAV file generated
 * into a temporary folder gives the player something valid to play. Cases that need real sound
 * accept either playback or a last_error about the missing audio output. The case that installs an
 * end handler removes it and stops the player before returning.
 */
#include <QAudioDevice>
#include <QMediaDevices>
#include <QTest>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/beeper.h"
#include "platform/sound.h"
#include "support/temp_dir.h"

using namespace zv;
namespace fs = std::filesystem;

namespace {

// Shifting writes the value's bytes lowest first, whatever the host's byte order.
template <typename T>
void put(std::ofstream& out, T value) {  // little-endian, as WAV wants
    for (unsigned i = 0; i < sizeof value; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A 50 ms, 8 kHz, mono, 16-bit PCM tone.
fs::path write_wav(const fs::path& folder) {
    // 400 samples at 8000 per second last 50 ms, and two bytes each make 800 data bytes.
    const std::uint32_t rate = 8000, samples = 400, data_size = samples * 2;
    fs::path file = folder / "tone.wav";
    std::ofstream out(file, std::ios::binary);
    out.write("RIFF", 4);
    // The RIFF size counts everything after this field: 36 header bytes plus the data, which makes
    // 836 here.
    put<std::uint32_t>(out, 36 + data_size);
    out.write("WAVEfmt ", 8);
    put<std::uint32_t>(out, 16);
    put<std::uint16_t>(out, 1);         // PCM
    put<std::uint16_t>(out, 1);         // mono
    put<std::uint32_t>(out, rate);
    put<std::uint32_t>(out, rate * 2);  // bytes per second
    put<std::uint16_t>(out, 2);         // bytes per frame
    put<std::uint16_t>(out, 16);        // bits per sample
    out.write("data", 4);
    put<std::uint32_t>(out, data_size);
    // The sign flips every 10 samples, giving a period of 20 samples, which is a 400 Hz square
    // wave at this rate.
    for (std::uint32_t i = 0; i < samples; ++i) put<std::int16_t>(out, (i / 10) % 2 ? 8000 : -8000);
    return file;
}

}  // namespace

class sound_test : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs the slot below once for each row added here.
    void player_reports_a_file_it_cannot_open_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing") << "missing.wav";
        QTest::newRow("folder") << "folder";
        QTest::newRow("fifo (must not block)") << "fifo";
    }
    void player_reports_a_file_it_cannot_open() {
        QFETCH(QString, name);
        zv::testing::temp_dir dir;
        fs::create_directory(dir.path / "folder");
        // All three paths are made for every row, so a row only chooses which one to play.
        QCOMPARE(mkfifo((dir.path / "fifo").c_str(), 0600), 0);
        fs::path file = dir.path / name.toStdString();
        // For the fifo this must return rather than wait for a writer.
        player().play(file, 3);
        QVERIFY(!player().playing());
        std::string error = player().last_error();
        // The error must name the file it failed on.
        QVERIFY2(error.find(file.string()) != std::string::npos, error.c_str());
    }

    void player_closes_on_count_zero_or_empty_file_data() {
        QTest::addColumn<bool>("empty_file");
        QTest::addColumn<int>("count");
        QTest::newRow("count 0") << false << 0;
        QTest::newRow("empty file") << true << 2;
    }
    void player_closes_on_count_zero_or_empty_file() {
        QFETCH(bool, empty_file);
        QFETCH(int, count);
        zv::testing::temp_dir dir;
        fs::path wav = write_wav(dir.path);
        // A large repeat count gets something under way, so the second play has a sound to end.
        player().play(wav, 1000);  // plays, or fails for want of an audio output
        QVERIFY(player().playing() || !player().last_error().empty());
        // A count of 0 or an empty path ends the current sound and sets no error.
        player().play(empty_file ? fs::path() : wav, count);
        QVERIFY(!player().playing());
        QCOMPARE(player().last_error(), std::string());
    }

    void player_plays_a_wav_or_reports_no_audio_output() {
        zv::testing::temp_dir dir;
        fs::path wav = write_wav(dir.path);
        int ends = 0;
        player().set_end_handler([&] { ++ends; });
        player().play(wav, 2);
        // With no audio outputs, play fails at once and says so.
        if (QMediaDevices::audioOutputs().isEmpty()) {
            QVERIFY(!player().playing());
            std::string error = player().last_error();
            QVERIFY2(error.find("audio output") != std::string::npos, error.c_str());
        } else {
            QVERIFY2(player().playing(), player().last_error().c_str());
            // Two plays of 50 ms each leave 20 s as a wide margin for the end.
            QTRY_VERIFY_WITH_TIMEOUT(!player().playing(), 20000);
            QVERIFY2(player().last_error().empty(), player().last_error().c_str());
            QCOMPARE(ends, 2);  // played twice, then closed
        }
        player().set_end_handler(nullptr);
        player().stop();
        QVERIFY(!player().playing());
    }

    void beeper_ends_when_told() {
        bool has_speaker = !find_pc_speaker().empty();
        // pc_speaker_tone(0) must succeed exactly when a speaker device is found.
        QCOMPARE(pc_speaker_tone(0), has_speaker);
        t_beepthread beeper;
        QTest::qWait(50);  // inside its first beep
        beeper.terminate();
        beeper.wait();
        QCOMPARE(beeper.used_speaker(), has_speaker);
        beeper.wait();  // a second wait returns too
        t_beepthread{};  // the destructor alone ends and joins the thread
    }

    void event_sound_stop_leaves_nothing_running() {
        t_event_sound sound;
        QVERIFY(!sound.playing());
        for (int round = 0; round < 3; ++round) {
            bool started = sound.play_looped();
            QCOMPARE(sound.playing(), started);
            // A second start may fail, but if it succeeds the sound must still be playing.
            QVERIFY(!sound.play_looped() || sound.playing());  // a second start replaces the first
            sound.stop();
            QVERIFY(!sound.playing());
        }
        sound.stop();  // stopping twice is harmless
        QVERIFY(!sound.playing());
    }
};

// QTEST_MAIN supplies main, which creates the Qt application object and runs each private slot in
// order.
QTEST_MAIN(sound_test)
#include "sound_test.moc"
