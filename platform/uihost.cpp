/*
 * Keeps the message-box log, scripted answers, posted messages, handlers and capture flag behind
 * one mutex. A message box uses up the next scripted answer, or falls back on its button set, and
 * logs what it answered. Posted ids wait until a dispatch swaps the queue out and runs their
 * handlers with the mutex released.
 */
#include "platform/uihost.h"

#include <utility>

int UIHost::DefaultAnswer(unsigned flags) {
    switch (flags & MB_TYPEMASK) {
    case MB_YESNO: return IDNO;
    case MB_YESNOCANCEL:
    case MB_OKCANCEL:
    case MB_RETRYCANCEL:
    case MB_CANCELTRYCONTINUE: return IDCANCEL;
    // No Cancel there: stopping is the answer that changes nothing.
    case MB_ABORTRETRYIGNORE: return IDABORT;
    default: return IDOK;
    }
}

int UIHost::MessageBox(const char* text, const char* caption, unsigned flags) {
    std::lock_guard lock(mutex_);
    // Used answers stay in the vector and only the index moves on, so answers scripted later line
    // up behind the unread ones.
    int answer = scriptNext_ < script_.size() ? script_[scriptNext_++] : DefaultAnswer(flags);
    calls_.push_back({text ? text : "", caption ? caption : "", flags, answer});
    return answer;
}

void UIHost::ScriptAnswers(std::initializer_list<int> answers) {
    std::lock_guard lock(mutex_);
    script_.insert(script_.end(), answers);
}

std::vector<UIHost::BoxCall> UIHost::BoxCalls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void UIHost::PostMessage(unsigned id) {
    std::lock_guard lock(mutex_);
    posted_.push_back(id);
}

void UIHost::SetMessageHandler(unsigned id, MessageHandler handler) {
    std::lock_guard lock(mutex_);
    if (handler)
        handlers_[id] = std::move(handler);
    else
        handlers_.erase(id);
}

int UIHost::DispatchPostedMessages() {
    std::vector<unsigned> queue;
    {
        std::lock_guard lock(mutex_);
        queue.swap(posted_);
    }
    // Handlers run unlocked: they may show message boxes or post again.
    for (unsigned id : queue) {
        // Copied under the lock, so a handler may replace or remove itself while it runs. The
        // lookup is made per id, so a change by one handler already counts for later ids in the
        // same batch.
        MessageHandler handler;
        {
            std::lock_guard lock(mutex_);
            auto it = handlers_.find(id);
            if (it != handlers_.end()) handler = it->second;
        }
        if (handler) handler();
    }
    return int(queue.size());
}

std::vector<unsigned> UIHost::PostedMessages() const {
    std::lock_guard lock(mutex_);
    return posted_;
}

bool UIHost::MouseCaptured() const {
    std::lock_guard lock(mutex_);
    return mouseCaptured_;
}

void UIHost::SetMouseCaptured(bool captured) {
    std::lock_guard lock(mutex_);
    mouseCaptured_ = captured;
}

void UIHost::Reset() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    script_.clear();
    // Must return to 0 together with the clear, or newly scripted answers would be skipped.
    scriptNext_ = 0;
    posted_.clear();
    handlers_.clear();
    mouseCaptured_ = false;
}

UIHost& GetUIHost() {
    static UIHost host;
    return host;
}
