// Placeholder translation unit so the program library is never empty.
namespace halvorn {
extern const char kVersion[] = HALVORN_VERSION;
}
