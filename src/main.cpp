// Start-up of kelvo-os-update; wired to the update dialogue by the whole-program work.
int main() { return 0; }
