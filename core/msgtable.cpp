// The texts of Core's numbered messages, ids 100 to 241.
#include "core/msgtable.h"

namespace {

// The position alone decides the id: the element at index i answers to 100 + i, and the numbers in
// the margin are only notes. A text inserted or removed in the middle shifts every later id away
// from its constant in the header, so new texts belong at the end, together with a higher
// kCoreMsgLast. One text too many does not compile, but one too few leaves a null pointer in the
// last place. Neighbouring literals join into one text, as in 105; a stray comma between them
// would split it in two and shift the rest.
constexpr const char* kTexts[kCoreMsgCount] = {
    /* 100 */ "\nCmd %d: Encountered an internal error %d.",
    /* 101 */ "\nEncountered an KDAT error.  Unable to send detailed error message.",
    /* 102 */ "\nCmd %d: Encountered an KDAT error %d.",
    /* 103 */ "\nCmd %d: Encountered a memory allocation error %d.",
    /* 104 */ "\nCmd %d: Not enough memory to perform that command.",
    /* 105 */
    "\nCmd %d: Having trouble communicating with the file service.\nInform your system "
    "administrator.",
    /* 106 */ "\nCmd %d: Service with service id %x not found.",
    /* 107 */ "\nStatus: sysVersion=%x, copyright=%d, current time=%s, up since=%s.",
    /* 108 */ "\nList of services.",
    /* 109 */ "\nDetails of services.",
    /* 110 */ "\nCmd %d: Service with service id %x is already running.",
    /* 111 */ "\nCmd %d: Service with service id %x is being updated and started...",
    /* 112 */ "\nCmd %d: Failed to start the service with service id %x %d.",
    /* 113 */
    "\nCmd %d: Cannot start service \"%s\" until file conflicts with previous service is resolved.",
    /* 114 */ "\nCmd %d: Successfully started the service with service id %x.",
    /* 115 */
    "\nCmd %d: Zorlo driver(s) have been updated.\nYou must shut down and reboot your operating "
    "system, then restart Zorlo.",
    /* 116 */ "\nCmd %d: Software update succeeded.  Zorlo restarting with new files.",
    /* 117 */ "\nCmd %d: Service with service id %x is already stopped.",
    /* 118 */ "\nCmd %d: Service with service id %x is stopping...",
    /* 119 */ "\nCmd %d: Failed to stop service with service id %x %d.",
    /* 120 */ "\nCmd %d: Successfully stopped the service with service id %x.",
    /* 121 */ "\nHost: node id=%x, node address=%s, machine type=%d.",
    /* 122 */ "\nRealm information is modifiable.",
    /* 123 */ "\nRealm information is not modifiable.",
    /* 124 */ "\nRealm information has been modified.",
    /* 125 */
    "\nRealm: realm address=%s, realm number=%x.%d, realm name=%s, compatibility "
    "version=%d\n\tPFS=%s,VD=%s,AM=%s.",
    /* 126 */ "\nStatistics for services.",
    /* 127 */ "\n%s: Encountered an internal error %s.",
    /* 128 */ "\nAn instance of Zorlo is already running.",
    /* 129 */ "\nNot enough memory.",
    /* 130 */ "\nEncountered an KDAT error %d.",
    /* 131 */ "\nDuplicate service name \"%s\".",
    /* 132 */ "\nExceeded maximum number of services per node.",
    /* 133 */
    "\nPrimary file service already exists on local realm on machine %s.\nPlease check your "
    "configuration.",
    /* 134 */
    "\nAsset manager already exists on local realm on machine %s.\nPlease check your "
    "configuration.",
    /* 135 */
    "\nDirectory Service already exists on local realm on machine %s.\nPlease check your "
    "configuration.",
    /* 136 */
    "\nHaving trouble communicating with the file service.\nInform your system administrator.",
    /* 137 */ "\nFile service not responding.  Still trying...",
    /* 138 */ "\nAsset manager not responding.  Still trying...",
    /* 139 */ "\nDirectory service not responding.  Still trying...",
    /* 140 */ "\n\"%s\" file or directory not found.",
    /* 141 */ "\n%s=\"%s\" file or directory not found.",
    /* 142 */ "\n\"%s\" must be a directory.  Please correct.",
    /* 143 */ "\n\"%s\" must be a flat file.  Please correct.",
    /* 144 */ "\nFailed to create directory \"%s\".",
    /* 145 */ "\nFailed to create file \"%s\".",
    /* 146 */ "\nFailed to read file \"%s\".",
    /* 147 */ "\nFailed to write file \"%s\".",
    /* 148 */ "\nAccess denied for \"%s\".",
    /* 149 */ "\n\"%s\" is read-only.\nIt needs to have read/write permission.",
    /* 150 */ "\n\"%s\" is in use.",
    /* 151 */ "\nFailed to delete \"%s\".",
    /* 152 */ "\nError in reading \"%s\".  Unexpected end of file.",
    /* 153 */ "\nEnvironment variable \"%s\" is not defined.",
    /* 154 */ "\nUnable to read environment variable \"%s\".",
    /* 155 */ "\n\"%s\"=\"%s\" invalid value.",
    /* 156 */ "\nFailed to create lock.",
    /* 157 */ "\nIBM NPD.SYS network driver is not installed.",
    /* 158 */
    "\nNetwork driver problems encountered.  Check for loose connections or \nbad hardware.",
    /* 159 */ "\nFailed to initialize NPD.SYS, error %d.\nCheck that NPD is installed properly.",
    /* 160 */ "\nError occurred in binding NPD.SYS to MAC driver.",
    /* 161 */ "\nFailed to initialize XTI, error %d.",
    /* 162 */ "\nShould be an integer between %d and %d.",
    /* 163 */ "\nInvalid file \"%s\".",
    /* 164 */ "\nInvalid keyword \"%s\" for [%s] section\nin \"%s\".",
    /* 165 */ "\nInvalid value \"%s\" for keyword \"%s\" in [%s] section\nin \"%s\".",
    /* 166 */ "\nZero or no net number configured for [%s] section.\nPlease check \"%s\".",
    /* 167 */ "\nInvalid realm number configured for [%s] section.\nPlease check \"%s\".",
    /* 168 */ "\nNo realm name configured for [%s] section.\nPlease check \"%s\".",
    /* 169 */ "\nNo executable configured for [%s] section.\nPlease check \"%s\".",
    /* 170 */ "\nNo service name configured for [%s] section.\nPlease check \"%s\".",
    /* 171 */ "\nNo service type configured for [%s] section.\nPlease check \"%s\".",
    /* 172 */ "\nFailed to initialized local log \"%s\", error %d.",
    /* 173 */ "\nFailed to register Zorlo console, error %d.",
    /* 174 */ "\nChecking for duplicate Primary File Service...",
    /* 175 */ "\nChecking for duplicate Asset Manager...",
    /* 176 */ "\n\tVDP Read Size = %d, VDP Write Size = %d\n",
    /* 177 */ "\nPerforming automatic software update...",
    /* 178 */ "\nAutomatic software update failed.",
    /* 179 */
    "\nZorlo driver(s) have been updated.\nYou must shut down and reboot your operating system. "
    "Then restart Zorlo.",
    /* 180 */ "\nSoftware update succeeded.  Zorlo restarting with new files.",
    /* 181 */ "\n\"%s\" has an incorrect format.",
    /* 182 */ "\nNo executable defined for service \"%s\".",
    /* 183 */ "\nFailed to start \"%s\".",
    /* 184 */ "\nError code = 0x%X.",
    /* 185 */ "\nService \"%s\" abnormally terminated.",
    /* 186 */ "\nService \"%s\" not configured to automatically restart.",
    /* 187 */ "\nService \"%s\" starting...",
    /* 188 */ "\nSuccessfully started service \"%s\".",
    /* 189 */ "\nFile \"%s\" appears to be corrupted.\nPlease delete or replace file.",
    /* 190 */
    "\n\"%s\" is incompatible with this version of Zorlo.\nPlease delete or replace file.",
    /* 191 */ "\nChecking software for service \"%s\"...",
    /* 192 */ "\nUpdating software for service \"%s\": ",
    /* 193 */ "*",
    /* 194 */ "\nFailed to update software for service \"%s\".",
    /* 195 */ "\nSuccessfully updated software for service \"%s\".",
    /* 196 */ "\nNo software update necessary for service \"%s\".",
    /* 197 */ "\nFailed to stop service \"%s\".",
    /* 198 */ "\nService \"%s\" stopping...",
    /* 199 */ "\nSuccessfully stopped service \"%s\".",
    /* 200 */ "\nService \"%s\" exited.",
    /* 201 */
    "\nFor an initial install, the System disk should remain offline until\nthe install process is "
    "complete.  Offline the System disk and restart Zorlo.",
    /* 202 */ "\nCannot connect with Asset Manager.",
    /* 203 */ "\nFailed to update software configuration for this machine.",
    /* 204 */ "\n\tAdapter number = %d",
    /* 205 */ "\n\tAdapter name = %s",
    /* 206 */ "\n\tAdapter type = %s",
    /* 207 */ "\n\tAdapter address = %s",
    /* 208 */ "\n\tSysVersion = %x",
    /* 209 */ "\n\tRealm number = %hd",
    /* 210 */ "\n%s: Encountered window error %s.",
    /* 211 */ "\nChecking for duplicate Compatibility Realm...",
    /* 212 */
    "\nCompatibility Realm already exists on this network %x.\nPlease check your configuration.",
    /* 213 */ "\nNot enough disk space.",
    /* 214 */ "\nAsset Manager initialization in progress...",
    /* 215 */ "\nService \"%s\" exited upon reset.",
    /* 216 */ "\nConnection to Asset Manager failed.  Still trying...",
    /* 217 */ "\nPress the Enter key to exit...",
    /* 218 */ "\nZorlo has successfully completed initialization.",
    /* 219 */ "\nThe transport type specified \"%d\" is invalid. Please check your\nconfiguration.",
    /* 220 */ "\nThe realm number specified \"%d\" is invalid. Please check your\nconfiguration.",
    /* 221 */ "\n\tTransport type = XNS",
    /* 222 */ "\n\tTransport type = TCPIP",
    /* 223 */ "\nPrimary File Service initialization in progress...",
    /* 224 */
    "\nThe home adapter specified \"%d\" is invalid.  Please check your\nZorlo adapter "
    "configuration.",
    /* 225 */ "\nChecking for duplicate Directory Service...",
    /* 226 */ "\nDirectory Service initialization in progress...",
    /* 227 */ "\nCannot initialize TCP/IP.  Please make sure TCP/IP is configured and retry.",
    /* 228 */ "\nZorlo automatic software update in progress...",
    /* 229 */ "\nZorlo automatic software update completed.",
    /* 230 */ "\nUnable to look up the IP address for realm name %s.",
    /* 231 */ "\nS411FindRoot failed with return code %d.",
    /* 232 */ "\nS411FindRootFS failed with return code %d.",
    /* 233 */ "\nS411FindRootAM failed with return code %d.",
    /* 234 */
    "The Zorlo File Service is experiencing delays in starting.\nDo you wish to keep retrying or "
    "cancel and stop Zorlo?",
    /* 235 */
    "The Zorlo Asset Manager is experiencing delays in starting.\nDo you wish to keep retrying or "
    "cancel and stop Zorlo?",
    /* 236 */
    "The Zorlo Directory Service is experiencing delays in starting.\nDo you wish to keep retrying "
    "or cancel and stop Zorlo?\n\n(If this is a new install select 'Retry' and then configure the "
    "Directory Service as outlined in the Zorlo Installation Guide.)",
    /* 237 */ "Zorlo Server Response Timeout",
    /* 238 */ "\nCmd %s: Encountered a Directory Service API error %s.",
    /* 239 */ "\nConfiguring %d additional service%s: ",
    /* 240 */ "%d...",
    /* 241 */ "%s ",
};

}  // namespace

// Looks the text up by position, without searching. The pointer refers to a string literal: it
// stays valid for the whole run, several threads may read it at once, and the caller must neither
// free nor change it. The result is a format and not finished text, so its conversions are a
// contract with the caller in number, order and type. Text 165 takes four strings (value, keyword,
// section, file), 172 a string and then an integer, and 127 two strings, the error included.
// Changing a conversion here means changing the calls that use that id.
const char* CoreMsgText(int32_t id) {
    // Both ends are tested before the subtraction because the id is signed and comes straight from
    // the caller. Id 99 would give index -1 and id 242 would give 142, one past the last element;
    // 0 and negative ids fail the first test. The bounds themselves are valid ids. An unknown id
    // thus gets a real, empty string and not null, so the caller can use the result without a
    // check of its own.
    if (id < kCoreMsgFirst || id > kCoreMsgLast) return "";
    // Id 100 gives index 0, 185 gives 85 (the abnormal end of a service) and 241 gives 141, the
    // last element. Line breaks are part of the texts: nearly all begin with one and so open a new
    // line. Texts 193, 240 and 241 have none, which lets them continue a line that is already
    // begun, such as 192 or 239 with their closing colon and space. The questions 234 to 236 and
    // the title 237 also start without one. Nothing is added here, so a text without a break runs
    // on from the previous output.
    return kTexts[id - kCoreMsgFirst];
}
