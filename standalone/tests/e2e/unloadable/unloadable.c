// A program the dynamic loader refuses before its main: a shared library it needs is missing.
int ombrix_test_absent(void);

int main(void) { return ombrix_test_absent(); }
