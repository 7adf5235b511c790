// Network file systems told apart by the type statfs reports, and refused.
#include "recmgr/localdisk.h"

#include <sys/vfs.h>

#include <cstdint>

#include "platform/recmgr_contract.h"
#include "recmgr/base/failure.h"

namespace {

unsigned long g_test_type = 0;  // localdisk_test_set_type; 0: ask the system

// The types (f_type) of the network file systems the kernel can mount.
constexpr uint32_t kNetworkTypes[] = {
    0x00006969,  // NFS, every version
    0x0000517B,  // SMB (the old smbfs)
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2 and SMB3
    0x0000564C,  // NCP (NetWare)
    0x5346414F,  // AFS (OpenAFS)
    0x6B414653,  // kAFS
    0x73757245,  // Coda
};

bool is_network(uint32_t type) {
    for (const uint32_t t : kNetworkTypes)
        if (t == type) return true;
    return false;
}

}  // namespace

int localdisk_check(const std::string& path) {
    unsigned long type = g_test_type;
    if (type == 0) {
        struct statfs st {};
        if (::statfs(path.c_str(), &st) != 0) return kStatusOk;
        type = static_cast<unsigned long>(st.f_type);
    }
    // The kernel reports a 32-bit magic number; a 32-bit f_type may carry it sign-extended.
    if (!is_network(static_cast<uint32_t>(type))) return kStatusOk;
    return recmgr_fail(kStatusAccessDenied, "the local-disk check",
                       "on a network file system; keep the data files on a local disk");
}

void localdisk_test_set_type(unsigned long type) {
    g_test_type = type;
}
