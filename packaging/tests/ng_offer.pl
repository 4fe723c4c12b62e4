#!/usr/bin/perl
# Opens one session on the media relay per call id given, through the relay's
# ng control protocol (bencode over UDP on loopback).
#   perl ng_offer.pl PORT CALLID...
use strict;
use warnings;
use IO::Socket::INET;

my $port = shift @ARGV;
my $socket = IO::Socket::INET->new(PeerAddr => '127.0.0.1', PeerPort => $port, Proto => 'udp')
    or die "ng_offer: no socket: $!\n";

sub string { my ($text) = @_; return length($text) . ':' . $text; }

for my $i (0 .. $#ARGV) {
    my $media = 40000 + 2 * $i;
    my $sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        . "m=audio $media RTP/AVP 0\r\n";
    my $request = 'd' . string('call-id') . string($ARGV[$i]) . string('command') . string('offer')
        . string('from-tag') . string('tag1') . string('sdp') . string($sdp) . 'e';
    # The relay answers a repeated cookie from its cache, so each is new.
    $socket->send("$$-$i-" . time() . " $request") or die "ng_offer: send: $!\n";
    my $ready = '';
    vec($ready, fileno($socket), 1) = 1;
    select($ready, undef, undef, 5) or die "ng_offer: no answer for $ARGV[$i]\n";
    my $answer;
    $socket->recv($answer, 65535);
    $answer =~ /3:sdp/ or die "ng_offer: the relay refused $ARGV[$i]: $answer\n";
}
