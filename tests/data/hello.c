/* Demo application: leaves a trace for tests, greets, exits with a known code. */
#include <stdio.h>
#include <stdlib.h>

int main(void)
{
    const char *marker = getenv("LAUNCHER_DEMO_MARKER");
    if (marker && *marker) {
        FILE *file = fopen(marker, "a");
        if (file) {
            fputs("hello-native\n", file);
            fclose(file);
        }
    }
    puts("Hello from hello-native");
    return 43;
}
