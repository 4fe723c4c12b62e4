# Where the roots, downloads and compiler caches are kept, for the scripts
# that read or fill them (POSIX sh and bash alike):
#   . scripts/lib/cache.sh    # sets relay_sweep_cache, or exits saying why
# RELAY_SWEEP_CACHE names the directory, /var/cache/relay-sweep when unset.
# Set but empty it is refused: taking the default then would make a run
# meant to start cold take the warm cache, and a cache of the run's own
# would have no owner once the scripts run one by one (scripts/build-root,
# scripts/package --arch). A relative path is refused too: the roots are
# entered from other directories and from containers.
if [ -z "${RELAY_SWEEP_CACHE+set}" ]; then
  relay_sweep_cache=/var/cache/relay-sweep
else
  case $RELAY_SWEEP_CACHE in
    /*) relay_sweep_cache=$RELAY_SWEEP_CACHE ;;
    "")
      echo "$0: RELAY_SWEEP_CACHE is set but empty; unset it to use /var/cache/relay-sweep, or name an empty directory for a cold run" >&2
      exit 1 ;;
    *)
      echo "$0: RELAY_SWEEP_CACHE must be an absolute path, not '$RELAY_SWEEP_CACHE'" >&2
      exit 1 ;;
  esac
fi
