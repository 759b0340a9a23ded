// A flag held up for the length of a scope, however the scope ends: a call that must not
// start again while one is under way (a timer's tick, a message pumped inside it).
#pragma once

class TEmCurso {
public:
    explicit TEmCurso(bool& AFlag) : FFlag(AFlag) { FFlag = true; }
    ~TEmCurso() { FFlag = false; }
    TEmCurso(const TEmCurso&) = delete;
    TEmCurso& operator=(const TEmCurso&) = delete;

private:
    bool& FFlag;
};
