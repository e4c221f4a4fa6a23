// The words for the library's codes through the recorder: a program looking
// them up finds the recorder's hand-over, which must give what the recorded
// library itself gives (its table, or none when that build has none), or the
// program would show other texts with the recorder in front than without.
#include <gtest/gtest.h>

#include <sensorlib/tarq.h>
#include <sensorlib/tarq_code_words.h>

#include <cstdlib>
#include <string>

#include "platform/library_loader.h"
#include "status_text.h"

namespace {

// A function of the library at path, already loaded: the same module again.
template <typename F> F function_of(const char *path, const char *name) {
    std::string error;
    void *library = recorder::open_library(path, error);
    EXPECT_NE(library, nullptr) << path << ": " << error;
    return library != nullptr ? reinterpret_cast<F>(recorder::library_symbol(library, name))
                              : nullptr;
}

// The device open through the recorder, its version read (when a program
// asks for the words); the recorded library's own hand-over, looked up in
// it directly, and the recorder's, looked up in the recorder's file: where
// two modules answer to libtarq.dll, a program may find either.
class RecorderCodeWords : public testing::Test {
protected:
    void SetUp() override {
        const char *path = std::getenv("TARQ_RECORD_LIBRARY");
        ASSERT_NE(path, nullptr) << "TARQ_RECORD_LIBRARY names the library behind the recorder";
        ASSERT_EQ(TARQOpenDevice(), 0);
        char version[TARQ_VERSION_SIZE] = {};
        ASSERT_EQ(TARQShowVer(version), 0);
        const auto recorded_open = function_of<decltype(&TARQOpenDevice)>(path, "TARQOpenDevice");
        ASSERT_NE(recorded_open, nullptr);
        ASSERT_NE(recorded_open, &TARQOpenDevice) << "the recorder is not in front of " << path;
        own_words = function_of<TarqCodeWordsFunction>(path, TARQ_CODE_WORDS_FUNCTION);
        recorders_words =
            function_of<TarqCodeWordsFunction>(TARQ_RECORDER_LIBRARY, TARQ_CODE_WORDS_FUNCTION);
        ASSERT_NE(recorders_words, nullptr) << "the recorder exports " TARQ_CODE_WORDS_FUNCTION;
    }
    void TearDown() override { TARQCloseDevice(); }
    TarqCodeWordsFunction own_words = nullptr;
    TarqCodeWordsFunction recorders_words = nullptr;
};

// Behind the recorder, the stand-in on its default device: its own table.
TEST_F(RecorderCodeWords, AreTheStandInsOwn) {
    ASSERT_NE(own_words, nullptr);
    const TarqCodeWords *words = own_words();
    ASSERT_NE(words, nullptr) << "the default device answers with the stand-in's version";
    EXPECT_EQ(recorders_words(), words);
    EXPECT_EQ(library_code_words(), words);
    EXPECT_EQ(status_text(-7, library_code_words()), "-7 (not in the trace)");
}

// Behind the recorder, a build of the library without words, as the
// maker's: none, and the codes show as numbers.
TEST_F(RecorderCodeWords, AreNoneWhenTheLibraryHasNone) {
    ASSERT_EQ(own_words, nullptr);
    EXPECT_EQ(recorders_words(), nullptr);
    EXPECT_EQ(library_code_words(), nullptr);
    EXPECT_EQ(status_text(-7, library_code_words()), "-7");
}

} // namespace
