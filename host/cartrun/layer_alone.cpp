// Linked with one layer whole and the layers below it (CMakeLists.txt), so
// that a call from that layer to one above it fails to link.
int main() { return 0; }
