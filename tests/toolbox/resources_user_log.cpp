// Error reports in the user log follow the output language, in that
// language's ANSI code page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "resources/StringIds.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"
#include "toolbox/Log.h"
#include "toolbox/Strings.h"
#include "toolbox/ToolboxTestSupport.h"

using namespace VornToolbox;

namespace {

// Raises one error under two guards. Of these texts, the user log is expected to show the one
// loaded by string id; the literal guard text and the indented detail do not appear in the
// expected lines.
void FailCreatingDirectory() {
  VORN_GUARD("Error in %s.", "FailCreatingDirectory");
  VORN_GUARD(StringId::ErrorCreatingDirectory, "C:\\Daten\\x");
  ReportError(ImproperCall, "     bad thing %d", 5);
}

class UserLogLanguage : public ::testing::Test {
 protected:
  // The tests compare log lines by position, so leftovers from earlier work have to go first.
  void SetUp() override { KvxTest::DrainUserLog(); }
  void TearDown() override {
    // The language outlives a test, so it is set back to English (9 is the primary id of 1033).
    SetLanguage(9);
    KvxTest::DrainUserLog();
  }
};

TEST_F(UserLogLanguage, ErrorReportIsWrittenInTheOutputLanguage) {
  struct Case {
    // A full id and its primary id, such as 1031 and 7, must give the same report.
    std::vector<uint16_t> languages;
    Win::UINT codePage;
    std::vector<std::u16string> lines;
  };
  const Case cases[] = {
      {{1031, 7},
       1252,
       {u" ", u"**************",
        u"*** Fehler: Unzulässiger Funktionsaufruf oder ungültiges Befehlszeilenargument. (Fehlercode -30)",
        u"Fehler beim Erstellen des Verzeichnisses „C:\\Daten\\x“.", u"*** Ende des Fehlerberichts", u"**************",
        u" "}},
      {{1041, 17},
       932,
       {u" ", u"**************",
        u"*** エラー: 関数の呼び出しまたはコマンド ライン引数が正しくありません。(エラー コード -30)",
        u"ディレクトリ「C:\\Daten\\x」の作成中にエラーが発生しました。", u"*** エラー レポートの終わり",
        u"**************", u" "}},
      {{1036},
       1252,
       {u" ", u"**************",
        u"*** Erreur : Appel de fonction ou argument de ligne de commande incorrect. (Code d'erreur -30)",
        u"Erreur lors de la création du répertoire « C:\\Daten\\x ».", u"*** Fin du rapport d'erreur",
        u"**************", u" "}},
      {{1042},
       949,
       {u" ", u"**************", u"*** 오류: 함수 호출 또는 명령줄 인수가 잘못되었습니다. (오류 코드 -30)",
        u"디렉터리 \"C:\\Daten\\x\"을(를) 만드는 동안 오류가 발생했습니다.", u"*** 오류 보고서 끝", u"**************",
        u" "}},
  };
  for (auto& c : cases)
    for (uint16_t language : c.languages) {
      SCOPED_TRACE(language);
      SetLanguage(language);
      EXPECT_EQ(KvxTest::Guarded(FailCreatingDirectory), ImproperCall);
      std::vector<std::u16string> lines;
      // Log lines are bytes in the language's code page. Decoding them with the expected one
      // exposes a line written in another, as its accented or Asian letters would come out wrong.
      for (auto& line : KvxTest::DrainUserLog()) lines.push_back(Win::ToUtf16(line, c.codePage));
      EXPECT_EQ(lines, c.lines);
    }
}

TEST_F(UserLogLanguage, AbortAndUnknownCodesAreLocalizedToo) {
  SetLanguage(1031);
  // No text exists for code -7, so the report falls back to a general sentence plus a warning,
  // while the code itself still reaches the caller.
  EXPECT_EQ(KvxTest::Guarded([] { ReportError(static_cast<ErrorCode>(-7), "     odd"); }), -7);
  auto lines = KvxTest::DrainUserLog();
  // Index 2 is the error line, after the blank line and the banner.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(Win::ToUtf16(lines[2], 1252),
            u"*** Fehler: Einzelheiten siehe unten. (Fehlercode -7)  --> WARNUNG - Für diesen Fehlercode fehlt die "
            u"Ressource!!!");
  SetLanguage(1042);
  EXPECT_EQ(KvxTest::Guarded([] {
              RequestAbort();
              CheckAbort();
            }),
            AbortRequested);
  // Withdraws the request, so that later work in this process does not run into it.
  ClearAbort();
  lines = KvxTest::DrainUserLog();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(Win::ToUtf16(lines[2], 949), u"*** 중단이 요청되었습니다.");
}

}  // namespace
