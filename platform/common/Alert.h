#pragma once
// Alert box, text-edit window and key state of the whole process, and the runtime library's lenient
// number conversions. What the user sees goes through presenters, so the rules hold with or without a
// display: the default presenters are headless (alerts are written to stderr and answer at once).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Shows the modal boxes.
class iAlertPresenter
{
public:
    virtual ~iAlertPresenter() = default;
    // A modal box with OK and Cancel, topmost and in front; true when OK was pressed.
    virtual bool showAlertBox(const std::string& iCaption, const std::string& iText) = 0;
    // A modal box with the error icon and OK.
    virtual void showErrorBox(const std::string& iCaption, const std::string& iText) = 0;
    // The same box shown without waiting (no loop of its own inside a host's call): true when shown,
    // and iClosed later hears on the message thread whether OK was pressed. False: the presenter shows
    // boxes only through showAlertBox.
    virtual bool showAlertBoxAsync(const std::string&, const std::string&, std::function<void(bool)>)
    {
        return false;
    }
};

// One open text-edit window; destroying the object destroys the window.
class iTextEditWindow
{
public:
    virtual ~iTextEditWindow() = default;
    // Waits one poll period (100 ms with a display) and then runs the messages waiting; false when the
    // quit message came, after posting it again for the outer loop.
    virtual bool pumpMessages() = 0;
    // The window's text as it stands (8-bit).
    virtual std::string getText() = 0;
};

// Makes text-edit windows.
class iTextEditPresenter
{
public:
    virtual ~iTextEditPresenter() = default;
    // A visible, resizable, multi-line edit window holding the text (CR LF line ends) at x 30, y 100,
    // 1400 wide and 500 high, scrolling both ways; none when it cannot be made.
    virtual std::unique_ptr<iTextEditWindow> openTextEditWindow(const std::string& iText) = 0;
};

enum eKey
{
    eKey_Shift,
    eKey_Control,
    eKey_Escape
};

// Answers whether a key is down at this moment.
class iKeyStatePresenter
{
public:
    virtual ~iKeyStatePresenter() = default;
    virtual bool isKeyDown(eKey iKey) = 0; // [any]
};

// The presenters are not owned; null restores the headless default. A presenter that needs a message
// thread is installed only while a JUCE message manager exists, and removed before it goes: without
// one, alerts are presented on the thread that raises them.
void SetAlertPresenter(iAlertPresenter* iPresenter);
void SetTextEditPresenter(iTextEditPresenter* iPresenter);
void SetKeyStatePresenter(iKeyStatePresenter* iPresenter);

// The caption of every alert box ("Quillo" until set).
void SetAlertCaption(const std::string& iCaption); // [any]

// Logs the text and shows it in the one alert box; true when the user pressed OK. A presenter that shows
// its box without waiting answers true at once, and the alert counts as open until the box closes. While a
// box is open a further alert is only logged; after a Cancel every later alert is dropped. Raised off the
// message thread, the box is posted to the message thread and the caller gets false at once: no thread ever
// waits on a dialog but the message thread. On a thread that queues its log (QueuedLog.h) the text is
// queued with its lines, untouched, and shown when the message thread drains them.
bool ShowAlert(const std::string& iText); // [any]

// True while an alert box or the text-edit window is open.
bool IsAlertOpen(); // [any]

// True once a presenter other than the headless one is installed (an editor opened on a display).
bool AlertsReachADisplay(); // [any]

// Collects, while it lives, the texts of the alerts raised on its thread that went to the headless
// presenter: an instance's boot reports its errors before any editor could show them, and shows them
// again once one opens. Collectors nest; the innermost collects.
class cUnseenAlerts
{
public:
    cUnseenAlerts();
    ~cUnseenAlerts();
    cUnseenAlerts(const cUnseenAlerts&) = delete;
    cUnseenAlerts& operator=(const cUnseenAlerts&) = delete;
    // The texts collected so far, oldest first; the collector starts empty again.
    std::vector<std::string> take();

private:
    friend bool ShowAlert(const std::string& iText);
    cUnseenAlerts* fOuter;
    std::vector<std::string> fTexts;
};

// Lets the user edit the text: typing "xx" at its very end accepts (the result has LF line ends),
// "zz" discards the edit. Runs on the message thread and blocks it, pumping its messages. Whenever the
// edit does not end with an accept (discarded, quit, no window), the text comes back unchanged.
std::string TextEditDialog(const std::string& iText, const std::string& iUnused);

// Key codes: 1 Shift, 2 Control, 3 Escape, 4 Control (the command key); any other code is false.
bool IsKeyDown(int iKeyCode); // [any]

// Clears the open and suppressed flags, which otherwise last for the life of the process; for tests.
void ResetAlertStateForTests();

// The leading number of the text (strtod in the "C" locale), 0 when there is none.
double AsciiToDouble(const char* iText); // [any]

// The leading decimal integer of the text (leading blanks, an optional sign, digits), 0 when there is
// none; out-of-range values are clamped to 32 bits.
int32_t AsciiToInt(const char* iText); // [any]
