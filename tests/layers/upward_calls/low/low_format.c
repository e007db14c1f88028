/* A helper at the bottom that calls up: the call the check must catch. */
int low_format(int value);
int high_entry(int value);

int low_format(int value)
{
    return value > 0 ? high_entry(value - 1) : 0;
}
