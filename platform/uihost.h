#pragma once
// The user-interface host: the one sink every message box goes through, the posted-message
// queue of the application's main window, and the mouse-capture state. There is no screen:
// a message box records the call and answers its safe default unless a test scripted the
// answer, and posted messages wait until someone pumps them.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Button sets (low nibble) and icons of a message box; the values of the Windows flags.
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_ABORTRETRYIGNORE = 0x2;
constexpr unsigned MB_YESNOCANCEL = 0x3;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_RETRYCANCEL = 0x5;
constexpr unsigned MB_CANCELTRYCONTINUE = 0x6;
constexpr unsigned MB_TYPEMASK = 0xF;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONEXCLAMATION = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;
constexpr unsigned MB_ICONMASK = 0xF0;

// Answers of a message box.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

class UIHost {
public:
    struct BoxCall {
        std::string text;
        std::string caption;
        unsigned flags = 0;
        int answer = 0;
    };
    using MessageHandler = std::function<void()>;

    UIHost() = default;
    UIHost(const UIHost&) = delete;
    UIHost& operator=(const UIHost&) = delete;

    // Shows (records) a message box and answers the next scripted answer, or the safe
    // default of its button set: No for yes/no, Cancel where offered, Abort for
    // abort/retry/ignore, OK otherwise.
    int MessageBox(const char* text, const char* caption, unsigned flags);
    static int DefaultAnswer(unsigned flags);
    // Answers for the next message boxes, in order.
    void ScriptAnswers(std::initializer_list<int> answers);
    std::vector<BoxCall> BoxCalls() const;

    // Queues a message for the application's main window.
    void PostMessage(unsigned id);
    // The handler that answers message id (an empty function removes it).
    void SetMessageHandler(unsigned id, MessageHandler handler);
    // Hands every queued message to its handler, oldest first (messages without a handler
    // are dropped); messages posted meanwhile wait for the next pump. Answers the number
    // of messages taken off the queue.
    int DispatchPostedMessages();
    std::vector<unsigned> PostedMessages() const;

    bool MouseCaptured() const;
    void SetMouseCaptured(bool captured);

    // Forgets calls, scripts, queued messages and handlers; releases the mouse.
    void Reset();

private:
    mutable std::mutex mutex_;
    std::vector<BoxCall> calls_;
    std::vector<int> script_;
    size_t scriptNext_ = 0;
    std::vector<unsigned> posted_;
    std::map<unsigned, MessageHandler> handlers_;
    bool mouseCaptured_ = false;
};

// The process-wide host.
UIHost& GetUIHost();
