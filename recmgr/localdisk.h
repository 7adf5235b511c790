// The file systems the record manager keeps data files on: local disks only.
//
// A data file is shared between processes through advisory locks (the open lock, SQLite's
// own) and shared mappings (the change log, SQLite's WAL index). On a network file system
// neither holds: the locks of another machine's clients are not seen, or seen late, and a
// shared mapping is not kept coherent with what another client writes, so two writers can
// each believe they hold the file and a kill's change log can miss what the file holds.
// Such files are refused before anything is read or written.
#pragma once

#include <string>

// 0 when the file system that holds `path` (an existing file, or the folder a new file
// goes into) may hold data files; 46 (access to the file denied) on a network file system:
// NFS, SMB/CIFS, NetWare, AFS and Coda, told by the type statfs reports. Cluster file
// systems that keep their locks coherent between machines (Ceph, Lustre, GFS2, OCFS2),
// 9P (a virtual machine's or a sandbox's share of its host's files) and FUSE (which cannot
// be told apart from a local one) pass. A path that statfs cannot ask passes: the open or
// create itself reports it.
int localdisk_check(const std::string& path);

// Tests only: the file-system type the check sees for every path from now on (what statfs
// gives in f_type); 0 goes back to asking the system.
void localdisk_test_set_type(unsigned long type);
