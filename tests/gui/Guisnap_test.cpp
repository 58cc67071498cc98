// guisnap, run as a user runs it, beside the staged content.
#include "tests/support/RunProgram.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <cctype>

namespace
{
qrvtest::cProgramRun guisnap(const qrvtest::TempRoot& iRoot, std::vector<std::string> iArgs)
{
    iArgs.insert(iArgs.begin(), QRV_GUISNAP);
    return qrvtest::runProgram(iRoot, iArgs);
}
} // namespace

TEST(Guisnap, RunsItsStepsInOrderOnTheDefaultContent)
{
    qrvtest::TempRoot root;
    const auto run =
        guisnap(root, {"--move", "3,7", "--wheel", "0,0,0,1.5", "--wheel", "0,0,0,-0.5", "--ticks", "3",
                       "--broadcast", "hi", "--ticks", "1", "-e",
                       "return cpp:get('MousePosChange'), cpp:get('MouseWheelY'), "
                       "cpp:get('IdleTimerTick'), cpp:get('CommandLine'), cpp:get('KWVersion')"});
    EXPECT_EQ(run.fExit, 0) << run.fErr;
    const std::string head = "repaint 0 0 900 600\n5007\n1\n4\nhi\n0.0 build ";
    ASSERT_EQ(run.fOut.size(), head.size() + 7) << run.fOut;
    EXPECT_EQ(run.fOut.substr(0, head.size()), head);
    for (size_t i = head.size(); i < head.size() + 6; ++i)
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(run.fOut[i]))) << run.fOut;
    EXPECT_EQ(run.fOut.back(), '\n');
    EXPECT_EQ(run.fErr.find("GUIBoot"), std::string::npos) << run.fErr;
}

TEST(Guisnap, WithoutGUIBootAlertsAndTheWindowStillAnswers)
{
    qrvtest::TempRoot root;
    root.writeFile("app/Params.csv", "SymbolName,Type,Default\nPlugWidth,float,300\nPlugHeight,float,200\n");
    const auto run =
        guisnap(root, {"--app", root.sub("app"), "--move", "1,2", "-e", "return cpp:get('MouseY')"});
    EXPECT_EQ(run.fExit, 0) << run.fErr;
    EXPECT_NE(run.fErr.find("No GUIBoot found!"), std::string::npos) << run.fErr;
    EXPECT_EQ(run.fOut, "repaint 0 0 300 200\n2\n");
}

TEST(Guisnap, AFailingStepReportsAndTheNextStillRuns)
{
    qrvtest::TempRoot root;
    const auto run =
        guisnap(root, {"--move", "x,1", "-e", "error('bad')", "--close", "--close", "-e", "return 5"});
    EXPECT_EQ(run.fExit, 1);
    EXPECT_NE(run.fErr.find("guisnap: --move: not a number: x"), std::string::npos) << run.fErr;
    EXPECT_NE(run.fErr.find("guisnap: -e: Lua doString exception"), std::string::npos) << run.fErr;
    EXPECT_NE(run.fErr.find("guisnap: --close: no editor is open"), std::string::npos) << run.fErr;
    EXPECT_EQ(run.fOut, "repaint 0 0 900 600\n5\n");
}

// A button is a whole number an int holds; anything else is refused before it reaches the window.
TEST(Guisnap, ABadButtonIsRefused)
{
    qrvtest::TempRoot root;
    const auto run = guisnap(root, {"--down", "0,0,1e10", "--up", "0,0,0.5", "--down", "0,0,1", "-e",
                                    "return cpp:get('RMouseDown')"});
    EXPECT_EQ(run.fExit, 1);
    EXPECT_NE(run.fErr.find("guisnap: --down: not a button: 1e10"), std::string::npos) << run.fErr;
    EXPECT_NE(run.fErr.find("guisnap: --up: not a button: 0.5"), std::string::npos) << run.fErr;
    EXPECT_EQ(run.fOut, "repaint 0 0 900 600\n1\n");
}

TEST(Guisnap, AnUnknownOptionPrintsTheUsage)
{
    qrvtest::TempRoot root;
    const auto run = guisnap(root, {"--frobnicate"});
    EXPECT_EQ(run.fExit, 2);
    EXPECT_NE(run.fErr.find("usage: guisnap"), std::string::npos);
    EXPECT_EQ(guisnap(root, {"--move"}).fExit, 2);
}

TEST(Guisnap, DropsAndTextEditsReachTheScript)
{
    qrvtest::TempRoot root;
    const auto run = guisnap(
        root, {"-e", "function onFilesDropped(p) dropped = p end", "--drop", "/a/it's.wav", "--text",
               "typing", "-e", "return dropped, cpp:get('TextEditorText'), cpp:get('TextEditorIsEditing')",
               "--text-done", "done", "-e", "return cpp:get('TextEditorIsEditing')"});
    EXPECT_EQ(run.fExit, 0) << run.fErr;
    EXPECT_EQ(run.fOut, "repaint 0 0 900 600\n/a/it's.wav\ntyping\n1\n0\n");
}
