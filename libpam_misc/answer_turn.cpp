#include "answer_turn.h"

#include <pthread.h>

namespace {
pthread_mutex_t turn = PTHREAD_MUTEX_INITIALIZER;
}  // namespace

answer_turn::answer_turn()
{
    pthread_mutex_lock(&turn);
}

answer_turn::~answer_turn()
{
    give_back();
}

void answer_turn::give_back()
{
    if (held_) {
        held_ = false;
        pthread_mutex_unlock(&turn);
    }
}
