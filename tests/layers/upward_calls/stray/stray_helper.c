/* An object in a folder the layer list forgets. */
int stray_helper(void);

int stray_helper(void)
{
    return 0;
}
