// The words for the library's codes through the recorder: a program looking
// them up finds the recorder's hand-over, which must give what the recorded
// library itself gives (its table, or none when that build has none), or the
// program would show other texts with the recorder in front than without.
#include <gtest/gtest.h>

#include <sensorlib/tarq.h>
#include <sensorlib/tarq_code_words.h>

#include <cstdlib>

#include "platform/library_loader.h"
#include "status_text.h"

namespace {

// The device open through the recorder, its version read (when a program
// asks for the words), and the recorded library's own hand-over, looked
// up in it directly: the same module the recorder loaded, loaded again.
class RecorderCodeWords : public testing::Test {
protected:
    void SetUp() override {
        const char *path = std::getenv("TARQ_RECORD_LIBRARY");
        ASSERT_NE(path, nullptr) << "TARQ_RECORD_LIBRARY names the library behind the recorder";
        ASSERT_EQ(TARQOpenDevice(), 0);
        char version[TARQ_VERSION_SIZE] = {};
        ASSERT_EQ(TARQShowVer(version), 0);
        std::string error;
        void *recorded = recorder::open_library(path, error);
        ASSERT_NE(recorded, nullptr) << error;
        const auto recorded_open = reinterpret_cast<decltype(&TARQOpenDevice)>(
            recorder::library_symbol(recorded, "TARQOpenDevice"));
        ASSERT_NE(recorded_open, nullptr);
        ASSERT_NE(recorded_open, &TARQOpenDevice) << "the recorder is not in front of " << path;
        own_words = reinterpret_cast<TarqCodeWordsFunction>(
            recorder::library_symbol(recorded, TARQ_CODE_WORDS_FUNCTION));
    }
    void TearDown() override { TARQCloseDevice(); }
    TarqCodeWordsFunction own_words = nullptr;
};

// Behind the recorder, the stand-in on its default device: its own table.
TEST_F(RecorderCodeWords, AreTheStandInsOwn) {
    ASSERT_NE(own_words, nullptr);
    const TarqCodeWords *words = own_words();
    ASSERT_NE(words, nullptr) << "the default device answers with the stand-in's version";
    EXPECT_EQ(library_code_words(), words);
    EXPECT_EQ(status_text(-7, library_code_words()), "-7 (not in the trace)");
}

// Behind the recorder, a build of the library without words, as the
// maker's: none, and the codes show as numbers.
TEST_F(RecorderCodeWords, AreNoneWhenTheLibraryHasNone) {
    ASSERT_EQ(own_words, nullptr);
    EXPECT_EQ(library_code_words(), nullptr);
    EXPECT_EQ(status_text(-7, library_code_words()), "-7");
}

} // namespace
