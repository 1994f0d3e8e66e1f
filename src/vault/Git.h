#pragma once

// libgit2 for the vault's own sources only: handles that free themselves, and
// the one place where libgit2's failures become the program's Error.

#include <git2.h>

#include <memory>
#include <string>

namespace zorva::vault::git {

// libgit2 set up once per process: objects and refs are synced to the disk
// before a ref moves onto them.
void init();

template <class T, void (*Free)(T*)> struct Freer {
    void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)> using Handle = std::unique_ptr<T, Freer<T, Free>>;

using Repository = Handle<git_repository, git_repository_free>;
using Reference = Handle<git_reference, git_reference_free>;
using ReferenceIterator = Handle<git_reference_iterator, git_reference_iterator_free>;
using Object = Handle<git_object, git_object_free>;
using Commit = Handle<git_commit, git_commit_free>;
using Tree = Handle<git_tree, git_tree_free>;
using TreeBuilder = Handle<git_treebuilder, git_treebuilder_free>;
using Blob = Handle<git_blob, git_blob_free>;
using Tag = Handle<git_tag, git_tag_free>;
using Signature = Handle<git_signature, git_signature_free>;
using Revwalk = Handle<git_revwalk, git_revwalk_free>;
using Config = Handle<git_config, git_config_free>;
using Remote = Handle<git_remote, git_remote_free>;

// libgit2's message for the failure just seen.
std::string lastMessage();

// Raises Error (number) "what: libgit2's message" when code is negative.
void check(int code, int number, const std::string& what);

std::string hex(const git_oid& id);

} // namespace zorva::vault::git
