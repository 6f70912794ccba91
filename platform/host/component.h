// The configuration component "ZorloConfigure.Control" (an ActiveX class on
// Windows, reached through IDispatch): here an outside program that the
// setting ZORLO_CONFIGURE_PROGRAM names, else the one the caller names (the
// installation's bin/zorloconfigure). The COM steps map so:
// - CLSIDFromProgID: finds the program; CO_E_CLASSSTRING when it is missing
//   or not executable (or for another ProgID);
// - CoCreateInstance: an instance; HRESULT_FROM_WIN32 of the host's error
//   when the program is no file the host can start;
// - CoInitialize and QueryInterface have nothing to do here and cannot fail;
// - a property put ("AdminMode", "DiagnosticMode", VT_I4) becomes the
//   argument "AdminMode=1" (name=value), in the order the puts were made;
// - the method "ShowConfig" runs the program with the caller's environment
//   and waits for it: exit 0 gives the result VT_I4 0, exit 1 the result 1
//   (a change that needs a restart); any other end (a signal, another code, a
//   program that cannot be started) fails the Invoke.
// The program's standard input is the caller's when that is a terminal (its
// terminal form owns the terminal while it runs: the caller's terminal
// reader pauses), else /dev/null; it joins the caller's job, so it ends with
// the caller. On a thread that owns a window, the window is served while the
// program runs (a modal loop). Thread safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr char kConfigureProgId[] = "ZorloConfigure.Control";

// HRESULTs.
inline constexpr int32_t kSOk = 0;
inline constexpr int32_t kCoEClassString = static_cast<int32_t>(0x800401F3);
inline constexpr int32_t kDispEUnknownName = static_cast<int32_t>(0x80020006);
inline constexpr int32_t kDispEException = static_cast<int32_t>(0x80020009);
inline constexpr int32_t kDispEBadParamCount = static_cast<int32_t>(0x8002000E);
inline constexpr int32_t kDispETypeMismatch = static_cast<int32_t>(0x80020005);
inline constexpr int32_t kEPointer = static_cast<int32_t>(0x80004003);
// HRESULT_FROM_WIN32 of a host error number.
inline constexpr int32_t HResultFromHostError(int32_t err) {
    return static_cast<int32_t>(0x80070000u | (static_cast<uint32_t>(err) & 0xFFFFu));
}

// Invoke kinds (Windows values).
inline constexpr uint16_t kDispatchMethod = 1;
inline constexpr uint16_t kDispatchPropertyPut = 4;

// Dispatch ids of the component's members.
inline constexpr int32_t kDispIdShowConfig = 1;
inline constexpr int32_t kDispIdAdminMode = 2;
inline constexpr int32_t kDispIdDiagnosticMode = 3;

// VARIANT types used.
inline constexpr uint16_t kVtEmpty = 0;
inline constexpr uint16_t kVtI4 = 3;
struct Variant {
    uint16_t vt = kVtEmpty;
    int32_t lVal = 0;
};

struct ComponentClass {
    std::string program;
};

int32_t CLSIDFromProgID(const char* progId, const std::string& defaultProgram,
                        ComponentClass* out);

// The component's IDispatch.
class ComponentDispatch {
  public:
    explicit ComponentDispatch(std::string program) : program_(std::move(program)) {}
    // S_OK with the member's id, or DISP_E_UNKNOWNNAME.
    int32_t GetIDsOfNames(const char* name, int32_t* dispId) const;
    // S_OK; DISP_E_UNKNOWNNAME for an unknown id; DISP_E_BADPARAMCOUNT or
    // DISP_E_TYPEMISMATCH for arguments the member does not take;
    // DISP_E_EXCEPTION when ShowConfig's program ended otherwise than with 0
    // or 1; HRESULT_FROM_WIN32 when it could not be started.
    int32_t Invoke(int32_t dispId, uint16_t kind, const std::vector<Variant>& args,
                   Variant* result);
    // The arguments the puts made so far.
    const std::vector<std::string>& arguments() const { return arguments_; }

  private:
    std::string program_;
    std::vector<std::string> arguments_;
};

int32_t CoCreateInstance(const ComponentClass& cls, std::shared_ptr<ComponentDispatch>* out);

// Reaches the configuration component as the launcher's Configure and the
// control-panel applet both do (CoInitialize, CLSIDFromProgID,
// CoCreateInstance, QueryInterface): true with its IDispatch, or false after
// the failing step's message through the dialog seam: for CO_E_CLASSSTRING
// "An error occurred while attempting to activate an ActiveX component.  The
// ActiveX component ZorloConfigure.dll is not installed." (caption "ActiveX
// Activation Error"), else "<step> failed. (HRESULT = 0x%08X)" (caption
// "Solo Edition Configuration").
bool ConnectConfigureComponent(const std::string& defaultProgram,
                               std::shared_ptr<ComponentDispatch>* out);
