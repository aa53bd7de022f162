#!/usr/bin/perl
# make-tree-set.pl - the tree set of compare.sh: a folder tree shaped like a system's headers
# and documentation (about 6,000 files, 45 MB, in about 900 folders), its bytes cut from the
# corpus, the same on every machine.
#
#   perl bench/make-tree-set.pl CORPUS_FOLDER OUTPUT_FOLDER
#
# File sizes follow a log-normal law (median 3 KB: a tenth below 600 bytes, a tenth above
# 20 KB), one file in a hundred of a larger one (median 100 KB, a few near a megabyte); each file is a slice of one corpus file (source and
# text mostly, some compressed and binary data, as documentation holds gzipped files), and
# some names recur in many folders (README, copyright, Makefile, index.html), as they do in
# such trees. Every choice comes from a fixed 64-bit generator: no random source, no
# dependence on the perl version.
use strict;
use warnings;

my ($corpus, $out) = @ARGV;
die "usage: make-tree-set.pl CORPUS_FOLDER OUTPUT_FOLDER\n" unless defined $out;

# The corpus files, and how often a file of the tree is cut from each (per thousand).
my @kinds = (['source', 450, '.h'], ['text', 300, ''], ['compressed', 170, '.gz'], ['binary', 80, '.bin']);
my %data;
for my $kind (@kinds) {
  open(my $fh, '<:raw', "$corpus/$kind->[0]") or die "make-tree-set.pl: $corpus/$kind->[0]: $!\n";
  local $/;
  $data{$kind->[0]} = <$fh>;
  close $fh;
}

# A 32-bit linear congruential generator (the constants of Numerical Recipes): every product
# stays below 2^53, exact in any perl. below() takes its high bits, which are the good ones.
my $state = 20240601;
sub next_u32 {
  $state = ($state * 1664525 + 1013904223) % 4294967296;
  return $state;
}
sub below { my ($n) = @_; return int(next_u32() / 4294967296 * $n); }

# A uniform number in (0, 1) and a standard normal one (Box-Muller).
sub uniform { return (next_u32() + 0.5) / 4294967296; }
sub normal {
  my ($u, $v) = (uniform(), uniform());
  return sqrt(-2 * log($u)) * cos(6.283185307179586 * $v);
}

my $nFolders = 900;
my $nFiles = 6000;
my @recurring = ('README', 'copyright', 'Makefile', 'index.html', 'changelog.Debian.gz', 'config.h', 'types.h');

# Folders: each below one made before it (the first ones at the top), so the tree is
# a few levels deep and wide at the top.
my @folders = ('');
for my $i (1 .. $nFolders) {
  my $parent = $i <= 40 ? '' : $folders[1 + below(scalar(@folders) - 1)];
  $parent = '' if ($parent =~ tr{/}{}) >= 4;
  push @folders, ($parent eq '' ? '' : "$parent/") . sprintf('d%03d', $i);
}
shift @folders;

mkdir $out or die "make-tree-set.pl: $out: $!\n" unless -d $out;
for my $folder (@folders) {
  mkdir "$out/$folder" or die "make-tree-set.pl: $out/$folder: $!\n";
}

my %taken;
for my $i (1 .. $nFiles) {
  my $folder = $folders[below($nFolders)];
  my $pick = below(1000);
  my $kind = $kinds[-1];
  for my $k (@kinds) {
    if ($pick < $k->[1]) { $kind = $k; last; }
    $pick -= $k->[1];
  }
  my $size;
  {
      # One file in a hundred is of the large kind (a manual, a generated header).
    $size = below(100) == 0 ? int(100_000 * exp(normal())) : int(2600 * exp(1.3 * normal()));
    $size = 3_000_000 if $size > 3_000_000;
    $size = 1 if $size < 1;
  }
  my $bytes = $data{$kind->[0]};
  my $at = below(length($bytes) - $size);
  my $name = below(8) == 0 ? $recurring[below(scalar @recurring)] : sprintf('f%04d%s', $i, $kind->[2]);
  my $path = "$out/$folder/$name";
  $path = "$out/$folder/" . sprintf('f%04d%s', $i, $kind->[2]) if $taken{$path}++;
  open(my $fh, '>:raw', $path) or die "make-tree-set.pl: $path: $!\n";
  print $fh substr($bytes, $at, $size);
  close $fh or die "make-tree-set.pl: $path: $!\n";
}
