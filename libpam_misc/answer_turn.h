// One answer at a time in the whole process. From its prompt until its
// answer is read, a conversation owns standard input, the terminal's
// settings and the caught signals' dispositions, all process-wide: a
// second thread that asks meanwhile waits its turn, so each turn saves the
// program's own settings and gives exactly those back.
#ifndef LIBPAM_MISC_ANSWER_TURN_H
#define LIBPAM_MISC_ANSWER_TURN_H

class answer_turn {
public:
    answer_turn();
    answer_turn(const answer_turn &) = delete;
    answer_turn &operator=(const answer_turn &) = delete;
    ~answer_turn();

    // Lets the next conversation in (once; the destructor then does nothing).
    void give_back();

private:
    bool held_ = true;
};

#endif
