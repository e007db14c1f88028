/* An entry point above the helper: its call down is allowed. */
int high_entry(int value);
int low_format(int value);

int high_entry(int value)
{
    return low_format(value);
}
