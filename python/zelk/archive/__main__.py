"""python3 -m zelk.archive convert SRC... -O DIR --to y4m|png|npz|mp4"""

import argparse
import shlex
import sys

from zelk.archive import DEFAULT_MP4_OPTIONS, FORMATS, convert, parse_rate


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m zelk.archive",
                                     description="Convert archives of zelk stream files, on one machine or a Dask cluster.")
    commands = parser.add_subparsers(dest="command", required=True)
    c = commands.add_parser("convert", help="convert stream files (files, or folders searched for *.zelk)")
    c.add_argument("sources", nargs="+", metavar="SRC")
    c.add_argument("-O", "--output-dir", required=True, metavar="DIR")
    c.add_argument("--to", choices=FORMATS, default="y4m")
    c.add_argument("--workers", type=int, metavar="N", help="local worker processes (default: one per core)")
    c.add_argument("--scheduler", metavar="ADDRESS", help="an existing Dask scheduler, e.g. tcp://host:8786")
    c.add_argument("--deblock", action="store_true", help="run the deblocking filter")
    c.add_argument("--rate", help="frame rate for y4m and mp4: N, N/D, a decimal, ntsc, pal or film (default 25)")
    c.add_argument("--mp4-options", default=shlex.join(DEFAULT_MP4_OPTIONS),
                   help="ffmpeg output options for mp4 (split like a shell would, never run through one)")
    c.add_argument("--ffmpeg", default="ffmpeg", help="the ffmpeg program")
    c.add_argument("--retry-failed", action="store_true", help="try again inputs that failed before and are unchanged")
    c.add_argument("--no-sync", action="store_true",
                   help="no fsync of outputs and manifest lines: faster, but a machine crash may lose outputs")
    c.add_argument("--dry-run", action="store_true", help="list what would be converted")
    args = parser.parse_args(argv)
    try:
        parse_rate(args.rate)
    except ValueError:
        parser.error(f"bad --rate {args.rate!r}")
    if args.workers is not None and args.workers < 1:
        parser.error("--workers must be at least 1")
    try:
        summary = convert(args.sources, args.output_dir, args.to, workers=args.workers, scheduler=args.scheduler,
                          deblock=args.deblock, rate=args.rate, mp4_options=shlex.split(args.mp4_options),
                          ffmpeg=args.ffmpeg, dry_run=args.dry_run, retry_failed=args.retry_failed,
                          sync=not args.no_sync, progress=sys.stderr.isatty())
    except (OSError, ValueError) as error:
        print(f"zelk.archive: {error}", file=sys.stderr)
        return 1
    if args.dry_run:
        for record in summary.records:
            print(f"{record['status']}: {record['path']} -> {record['output']}")
        return 0
    for record in summary.records:
        if record["status"] in ("failed", "concealed"):
            detail = record.get("error") or (f"{record.get('concealed', 0)} pictures concealed, "
                                             f"{len(record.get('skipped', []))} byte ranges skipped")
            print(f"{record['status']}: {record['path']}: {detail}", file=sys.stderr)
    print(summary.describe())
    return summary.exit_status


if __name__ == "__main__":
    sys.exit(main())
