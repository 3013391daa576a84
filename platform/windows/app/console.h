#pragma once
// A windowed program has no console of its own: its lines reach the console it was started
// from, or the files its standard handles were redirected to.
namespace vl::win {

// Keeps standard handles that were handed down (a redirection) and points the missing ones
// at the parent's console, when there is one. Call first, before anything is written.
void attach_parent_console();

} // namespace vl::win
