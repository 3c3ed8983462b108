# The SSH hosts runner's readers of ~/.ssh/config and ~/.ssh/known_hosts.
if(TARGET sshhosts_core)
    tern5_fuzz_target(sshconfig LIBS sshhosts_core)
    tern5_fuzz_target(knownhosts LIBS sshhosts_core)
endif()
