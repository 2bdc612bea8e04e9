#pragma once
// The tooltip holder a view derives from: the tip text, two owned objects and three queries
// that the view answers (the last two have defaults). No tooltip control shows the text here.

#include <memory>
#include <string>

class TipObject {
public:
    virtual ~TipObject() = default;
};

class TTipBase {
public:
    virtual ~TTipBase() = default;
    virtual int FirstTipQuery() = 0;
    virtual int SecondTipQuery() { return 73; }
    virtual int ThirdTipQuery() { return 500; }

    int tipFirst = 0, tipSecond = 0;
    std::unique_ptr<TipObject> tipObject, tipSecondObject;
    std::string tipText;
    int tipWord = 0;
};
