#!/usr/bin/perl
# Writes the control files of two dummy packages whose Depends and Conflicts
# are a source package's build relations as sbuild resolves them, for apt
# to install in a build root (scripts/lib/build-in-root.sh runs it there):
#
#   perl build-deps.pl DSC HOST_ARCH first|all PROFILES DIR
#
# Build-Depends, Build-Depends-Arch and Build-Depends-Indep (and the
# Build-Conflicts of each) are reduced for HOST_ARCH and the build profiles
# (PROFILES, comma-separated, may be empty); with "first" only the first of
# each set of alternatives stays. DIR/host/DEBIAN/control is a package of
# HOST_ARCH that depends on them, so that apt resolves each relation as
# dpkg-checkbuilddeps reads it: with a package that is Multi-Arch: foreign
# of this machine's architecture, else with one of the host architecture.
# For a cross build it also depends on the host architecture's libc-dev and
# libstdc++-dev, which the cross toolchain does not bring (Debian bug
# 815172). DIR/native/DEBIAN/control is a package of this machine's
# architecture with the relations qualified :native, build-essential, and
# for a cross build crossbuild-essential-HOST_ARCH: dpkg takes no :native
# in a binary package's relations, so those cannot sit in the first. Uses
# dpkg's own parser (libdpkg-perl, which dpkg-dev brings into every build
# root).
use strict;
use warnings;
use Dpkg::Arch qw(get_build_arch);
use Dpkg::Control;
use Dpkg::Deps;

@ARGV == 5 or die "usage: build-deps.pl DSC HOST_ARCH first|all PROFILES DIR\n";
my ($dsc_file, $host_arch, $alternatives, $profiles, $dir) = @ARGV;
$alternatives =~ /^(first|all)$/ or die "build-deps.pl: alternatives must be first or all, not $alternatives\n";
my $build_arch = get_build_arch();

my $dsc = Dpkg::Control->new(type => CTRL_PKG_SRC);
$dsc->load($dsc_file) or die "build-deps.pl: cannot read $dsc_file\n";

# The relations of one kind, reduced, as a list.
sub relations {
    my ($kind) = @_;
    my @texts = grep { defined && length } map { $dsc->{$_} } ("$kind", "$kind-Arch", "$kind-Indep");
    return () unless @texts;
    my $deps = deps_parse(join(', ', @texts),
        build_dep => 1, reduce_restrictions => 1, host_arch => $host_arch, build_arch => $build_arch,
        build_profiles => [grep { length } split /,/, $profiles]);
    defined $deps or die "build-deps.pl: cannot parse the $kind of $dsc_file\n";
    return $deps->get_deps() if $alternatives eq 'all';
    return map { $_->isa('Dpkg::Deps::OR') ? ($_->get_deps())[0] : $_ } $deps->get_deps();
}

my (@host, @native) = ();
push @native, 'build-essential';
push @native, "crossbuild-essential-$host_arch" if $host_arch ne $build_arch;
push @host, 'libc-dev', 'libstdc++-dev' if $host_arch ne $build_arch;
foreach my $dep (relations('Build-Depends')) {
    my @alternatives = $dep->isa('Dpkg::Deps::OR') ? $dep->get_deps() : ($dep);
    if (grep { ($_->{archqual} // '') ne 'native' } @alternatives) {
        push @host, "$dep";
    } else {
        $_->{archqual} = undef foreach @alternatives;
        push @native, "$dep";
    }
}
my @conflicts = map { "$_" } relations('Build-Conflicts');

sub write_control {
    my ($which, $name, $arch, $depends, $conflicts) = @_;
    my $file = "$dir/$which/DEBIAN/control";
    open(my $out, '>', $file) or die "build-deps.pl: cannot write $file: $!\n";
    print {$out} "Package: $name\n",
        "Version: 1\n",
        "Architecture: $arch\n",
        "Maintainer: relay-sweep build roots <root\@localhost>\n",
        "Description: build relations of $dsc->{Source}, as the build daemons resolve them\n";
    print {$out} "Depends: ", join(', ', @$depends), "\n" if @$depends;
    print {$out} "Conflicts: ", join(', ', @$conflicts), "\n" if @$conflicts;
    close($out) or die "build-deps.pl: cannot write $file: $!\n";
}
write_control('host', 'relay-sweep-build-deps', $host_arch, \@host, \@conflicts);
write_control('native', 'relay-sweep-build-deps-native', $build_arch, \@native, []);
