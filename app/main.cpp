#include <cstdio>
int main() { std::puts("corvetail"); return 0; }
